// The hidden tunnel: plink started without a window, watched until its port answers or it fails.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "app/system.h"
#include "platform/win32/handles.h"
#include "platform/win32/win32_system.h"

namespace kestrune::win32 {

// Ends `process` with `exit_code` and waits up to `wait` until it is gone: Windows ends a process
// asynchronously, and its executable cannot be deleted before. False when it is still there.
bool EndAndWait(HANDLE process, unsigned exit_code, std::chrono::milliseconds wait);

class TunnelProcess : public IProcess {
 public:
  // Starts the tool suspended, puts it into `job` (if any), hands it the password and watches it
  // on a thread of its own; `settled` runs on the window's thread through `post`. nullptr when the
  // program could not be started; throws Failure for a command line Windows would not take.
  static std::unique_ptr<TunnelProcess> Start(const TunnelRequest& request, HANDLE job,
                                              const PostToWindow& post,
                                              std::function<void(const TunnelOutcome&)> settled);
  ~TunnelProcess() override;

  void Terminate(unsigned exit_code, std::chrono::milliseconds wait) override;

  unsigned long process_id() const { return process_id_; }

 private:
  TunnelProcess() = default;
  void Watch(class PasswordPipe pipe, std::string password, unsigned short port,
             std::chrono::milliseconds timeout, PostToWindow post,
             std::function<void(const TunnelOutcome&)> settled);

  unique_handle process_;
  unsigned long process_id_ = 0;
  unique_handle output_;  // read end of plink's stdout and stderr
  unique_handle stop_;    // tells the watcher to give up
  // Cleared on the window's thread before the owner goes, so a verdict still queued is dropped.
  std::shared_ptr<bool> wanted_ = std::make_shared<bool>(true);
  std::thread watcher_;
};

}  // namespace kestrune::win32
