// In-memory stand-ins for the window and the system's parts, recording every call in one shared
// log.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/form_view.h"
#include "app/system.h"
#include "base/failure.h"

namespace kestrune::testing {

using Log = std::vector<std::string>;

inline const char* EditName(Edit edit) {
  switch (edit) {
    case Edit::kIP:
      return "eIP";
    case Edit::kUser:
      return "eUser";
    case Edit::kPassword:
      return "ePassword";
  }
  return "?";
}

class FakeView : public IFormView {
 public:
  explicit FakeView(Log& log) : log_(log) {}

  std::string EditText(Edit edit) const override { return texts.at(edit); }
  void SetEditText(Edit edit, std::string_view text) override {
    texts[edit] = std::string(text);
    log_.push_back(std::string("show ") + EditName(edit) + "=" + std::string(text));
  }
  void FocusEdit(Edit edit) override {
    focus = edit;
    log_.push_back(std::string("focus ") + EditName(edit));
  }
  void AskContinueAfterError(std::string_view message) override {
    errors.emplace_back(message);
    log_.push_back("error " + std::string(message));
  }
  void ShowActionProblem(std::string_view caption, std::string_view message) override {
    problems.emplace_back(message);
    log_.push_back("problem " + std::string(caption) + ": " + std::string(message));
  }
  void SetBusy(bool value) override { busy = value; }

  std::map<Edit, std::string> texts{{Edit::kIP, ""}, {Edit::kUser, ""}, {Edit::kPassword, ""}};
  std::optional<Edit> focus;
  std::vector<std::string> errors;
  std::vector<std::string> problems;
  bool busy = false;

 private:
  Log& log_;
};

// The tool ends at Terminate; that it has gone is told when a test says so, through `gone`. An
// owner let go without Terminate stands for a tool that ended by itself.
class FakeProcess : public IProcess {
 public:
  FakeProcess(Log& log, bool& alive, std::vector<std::function<void(bool)>>& gone, int& live,
              std::shared_ptr<bool> running)
      : log_(log), alive_(alive), gone_(gone), live_(live), running_(std::move(running)) {}
  ~FakeProcess() override {
    *owned_ = false;
    Stopped();
  }
  void CheckLink() override { log_.push_back("check"); }
  void Terminate(unsigned exit_code, std::chrono::milliseconds wait,
                 std::function<void(bool ended)> gone) override {
    log_.push_back("terminate " + std::to_string(exit_code) + " wait " +
                   std::to_string(wait.count()));
    alive_ = false;
    Stopped();
    if (gone) {
      gone_.push_back([owned = owned_, gone = std::move(gone)](bool ended) {
        if (*owned) gone(ended);
      });
    }
  }

 private:
  void Stopped() {
    if (!*running_) return;
    *running_ = false;
    --live_;
  }

  Log& log_;
  bool& alive_;
  std::vector<std::function<void(bool)>>& gone_;
  int& live_;
  std::shared_ptr<bool> running_;
  std::shared_ptr<bool> owned_ = std::make_shared<bool>(true);
};

// Files in memory. Every write, failed write and delete goes to the shared log.
class FakeFiles : public IFiles {
 public:
  explicit FakeFiles(Log& log) : log_(log) {}

  std::string FullPath(const std::string& path) const override {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    const bool absolute =
        path.size() > 1 && (path[1] == ':' || (separator(path[0]) && separator(path[1])));
    return absolute ? path : current_directory + path;
  }
  bool LocalDrive(char letter) const override { return network_drives.count(letter) == 0; }
  bool ThroughLink(const std::string& path) const override {
    for (const std::string& link : links) {
      if (path.rfind(link, 0) == 0 && (path.size() == link.size() || path[link.size()] == '\\')) {
        return true;
      }
    }
    return false;
  }
  bool FileExists(const std::string& path) const override {
    looked_up.push_back(path);
    return files.count(path) > 0;
  }
  bool RemoveFile(const std::string& path) override {
    log_.push_back("delete " + path);
    return files.erase(path) > 0;
  }
  std::optional<FileStamp> Stamp(const std::string& path) const override {
    looked_up.push_back(path);
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    // Tests that change a file behind the program's back change its stamp as the system would.
    auto written = stamps.find(path);
    return FileStamp{it->second.size(), written == stamps.end() ? 0 : written->second};
  }
  std::optional<std::string> LoadFile(const std::string& path) const override {
    loads.push_back(path);
    if (unreadable.count(path)) throw OsError(OsError::Stage::kOpen, "Error 5: Access is denied.");
    auto it = files.find(path);
    return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void SaveFile(const std::string& path, std::string_view bytes, Durability durability) override {
    auto failure = write_failures.find(path);
    if (failure != write_failures.end()) {
      log_.push_back("failed write " + path);
      throw OsError(failure->second, "Error 5: Access is denied.");
    }
    log_.push_back("write " + path);
    files[path] = std::string(bytes);
    stamps[path] = ++clock;
    saved_as[path] = durability;
  }

  std::string current_directory = "C:\\Users\\me\\";
  std::set<char> network_drives;  // letters of drives not of this computer's own
  std::set<std::string> links;    // reparse points: symbolic links, junctions, mount points
  std::map<std::string, std::string> files;
  std::set<std::string> unreadable;
  std::map<std::string, OsError::Stage> write_failures;
  // How each file was last saved: the settings must be flushed, the temporary copies need not.
  std::map<std::string, Durability> saved_as;
  std::map<std::string, std::uint64_t> stamps;  // last write time per file; 0 when never written
  std::uint64_t clock = 0;
  mutable std::vector<std::string> loads;
  mutable std::vector<std::string> looked_up;  // every FileExists and Stamp, in order

 private:
  Log& log_;
};

class FakeEnvironment : public IEnvironment {
 public:
  std::optional<std::string> GetEnv(const std::string& name) const override {
    auto it = variables.find(name);
    return it == variables.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::string ProgramPath() const override { return program_path; }
  std::optional<std::string_view> Resource(const std::string& name) const override {
    auto it = resources.find(name);
    return it == resources.end() ? std::nullopt : std::optional<std::string_view>(it->second);
  }

  std::chrono::milliseconds Now() const override { return now; }

  std::map<std::string, std::string> variables;
  std::chrono::milliseconds now{1000000};  // tests move it on by hand
  std::string program_path = "C:\\Program Files\\Kestrune\\Kestrune.exe";
  std::map<std::string, std::string> resources;
};

// Starts nothing: records each request, and a tunnel "runs" when its tool is among `disk`'s files.
class FakeLauncher : public ILauncher {
 public:
  FakeLauncher(Log& log, const FakeFiles& disk) : log_(log), disk_(disk) {}

  PortHolder LocalPortHolder(unsigned short port) const override {
    if (listeners.count(port) > 0) return PortHolder::kListener;
    return ports_in_use.count(port) > 0 ? PortHolder::kHeld : PortHolder::kNobody;
  }
  unsigned short FreeLocalPort() const override { return free_port; }
  std::unique_ptr<IProcess> StartTunnel(TunnelRequest request,
                                        std::function<void(const TunnelOutcome&)> report,
                                        CheckReport check) override {
    log_.push_back("start " + request.program);
    const bool found = disk_.files.count(request.program) > 0;
    tunnels.push_back(std::move(request));
    if (!found) throw LaunchError("Error 2: The system cannot find the file specified.");
    if (launch_failure) throw LaunchError(*launch_failure);
    tunnel_alive = true;
    this->settled = std::move(report);
    this->checked = std::move(check);
    ++live_tunnels;
    latest_running = std::make_shared<bool>(true);
    return std::make_unique<FakeProcess>(log_, tunnel_alive, gone, live_tunnels, latest_running);
  }
  void RunScript(ScriptRequest request) override {
    log_.push_back("script " + request.script);
    scripts.push_back(std::move(request));
    if (launch_failure) throw LaunchError(*launch_failure);
  }
  void OpenUrl(const std::string& url) override {
    log_.push_back("open " + url);
    if (browser_failure) throw LaunchError(*browser_failure);
  }

  std::set<unsigned short> ports_in_use;  // bound, but nothing accepts there
  std::set<unsigned short> listeners;     // another program accepts there
  std::vector<TunnelRequest> tunnels;
  std::vector<ScriptRequest> scripts;
  std::function<void(const TunnelOutcome&)> settled;
  CheckReport checked;  // the latest tunnel's link check results go here
  unsigned short free_port = 50123;
  // What each ended tunnel runs once it has gone (true) or outlasted its wait (false), in the
  // order they were ended.
  std::vector<std::function<void(bool)>> gone;
  bool tunnel_alive = false;
  int live_tunnels = 0;  // started, and neither ended nor let go
  std::shared_ptr<bool> latest_running = std::make_shared<bool>(false);  // the latest one's
  std::optional<std::string> launch_failure;   // StartTunnel and RunScript throw this
  std::optional<std::string> browser_failure;  // OpenUrl throws this

 private:
  Log& log_;
  const FakeFiles& disk_;
};

}  // namespace kestrune::testing
