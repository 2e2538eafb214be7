// The system as the window logic sees it, on the real Win32 API.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/system.h"
#include "platform/win32/handles.h"
#include "platform/win32/registration.h"

namespace kestrune::win32 {

// Runs a piece of work on the window's thread; the window posts it to itself.
using PostToWindow = std::function<void(std::function<void()>)>;

class Win32Files : public IFiles {
 public:
  std::string FullPath(const std::string& path) const override;
  bool LocalDrive(char letter) const override;
  bool ThroughLink(const std::string& path) const override;
  bool FileExists(const std::string& path) const override;
  bool RemoveFile(const std::string& path) override;
  std::optional<FileStamp> Stamp(const std::string& path) const override;
  std::optional<std::string> LoadFile(const std::string& path) const override;
  void SaveFile(const std::string& path, std::string_view bytes, Durability durability) override;
};

class Win32Environment : public IEnvironment {
 public:
  std::optional<std::string> GetEnv(const std::string& name) const override;
  std::string ProgramPath() const override;
  std::optional<std::string_view> Resource(const std::string& name) const override;
  std::chrono::milliseconds Now() const override;
};

class Win32Launcher : public ILauncher {
 public:
  explicit Win32Launcher(PostToWindow post);
  ~Win32Launcher() override;
  Win32Launcher(const Win32Launcher&) = delete;
  Win32Launcher& operator=(const Win32Launcher&) = delete;

  PortHolder LocalPortHolder(unsigned short port) const override;
  unsigned short FreeLocalPort() const override;
  std::unique_ptr<IProcess> StartTunnel(TunnelRequest request,
                                        std::function<void(const TunnelOutcome&)> report,
                                        CheckReport check) override;
  void RunScript(ScriptRequest request) override;
  void OpenUrl(const std::string& url) override;

 private:
  PostToWindow post_;
  bool winsock_ = false;
  unique_handle job_;  // kills every tunnel when the program ends, however it ends
  std::vector<std::unique_ptr<Registration>> registrations_;
};

// The three parts together, as the program hands them to the window logic.
struct Win32System {
  explicit Win32System(PostToWindow post) : launcher(std::move(post)) {}
  System parts() { return System{files, environment, launcher}; }

  Win32Files files;
  Win32Environment environment;
  Win32Launcher launcher;
};

}  // namespace kestrune::win32
