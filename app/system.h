// What the window logic needs of the operating system; the platform implements it, tests fake it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sshtool/launch.h"

namespace kestrune {

// A program the window started. Destroying the owner releases the handle and stops watching;
// it does not end the program.
class IProcess {
 public:
  virtual ~IProcess() = default;
  // Ends the program with `exit_code` and returns at once: Windows ends a process a moment later,
  // and until then it still holds its port and its executable. `gone`, when given, runs on the
  // window's thread once the program has ended, or once `wait` has passed without that; never
  // before Terminate returns, and never once the owner is gone. No report of the launch follows.
  // Called once per owner.
  virtual void Terminate(unsigned exit_code, std::chrono::milliseconds wait,
                         std::function<void()> gone) = 0;
};

class ISystem {
 public:
  virtual ~ISystem() = default;

  virtual std::optional<std::string> GetEnv(const std::string& name) const = 0;
  // The running program's own file path.
  virtual std::string ProgramPath() const = 0;

  // `path` made absolute against the current directory; unchanged when it already is.
  virtual std::string FullPath(const std::string& path) const = 0;
  virtual bool FileExists(const std::string& path) const = 0;
  // True when the drive with this letter (upper case) is a network drive: a file there lives on
  // another computer. Asks about the drive only, never about a file on it.
  virtual bool NetworkDrive(char letter) const = 0;
  // Only the result tells whether it worked.
  virtual bool RemoveFile(const std::string& path) = 0;
  // What changes whenever a file is written or replaced: its size and its last write time.
  struct FileStamp {
    std::uint64_t size = 0;
    std::uint64_t written = 0;
    bool operator==(const FileStamp&) const = default;
  };
  // nullopt when there is no such file (or it cannot be asked about).
  virtual std::optional<FileStamp> Stamp(const std::string& path) const = 0;
  // The whole file; nullopt when there is none. Throws OsError (kOpen) when it cannot be read.
  virtual std::optional<std::string> LoadFile(const std::string& path) const = 0;
  // How much a saved file must survive. kFlushed: a crash or power cut right after the save
  // leaves it whole (the settings). kScratch: it may then be lost or torn, because it is
  // compared with its source before each use and written again (the tool and the script).
  enum class Durability { kFlushed, kScratch };
  // Puts `bytes` under `path` in one step: a failure at any point leaves the previous file, or
  // none, under that name. Throws OsError (kCreate or kWrite).
  virtual void SaveFile(const std::string& path, std::string_view bytes, Durability durability) = 0;
  // A raw-data resource of the program file; nullopt when missing.
  virtual std::optional<std::string_view> Resource(const std::string& name) const = 0;

  virtual bool LocalPortInUse(unsigned short port) const = 0;
  // Starts the hidden tunnel. Throws LaunchError with the system's reason when it cannot. `report`
  // runs on the window's thread: once with the launch's verdict, and once more with kClosed if a
  // tunnel that came up ends by itself; never after the returned owner is gone or Terminate ran.
  virtual std::unique_ptr<IProcess> StartTunnel(
      TunnelRequest request, std::function<void(const TunnelOutcome&)> report) = 0;
  // Opens the registration script in a console and does not wait for it. Throws LaunchError.
  virtual void RunScript(ScriptRequest request) = 0;
  // Hands an address to the default browser. Throws LaunchError.
  virtual void OpenUrl(const std::string& url) = 0;
};

}  // namespace kestrune
