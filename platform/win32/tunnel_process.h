// The hidden tunnel: plink started without a window, watched until the NAS answers through it,
// and then until it ends.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>

#include "app/launcher.h"
#include "platform/win32/handles.h"
#include "platform/win32/launch.h"
#include "platform/win32/password_pipe.h"
#include "platform/win32/prompt_typer.h"
#include "platform/win32/win32_system.h"
#include "sshtool/tunnel_machine.h"

namespace kestrune::win32 {

class TunnelProcess : public IProcess {
 public:
  // Starts the tool suspended, puts it into `job` (if any), hands it the password and watches it
  // on a thread of its own; `report` and `check` run on the window's thread through `post`. Throws
  // LaunchError with the system's reason when the tool cannot be started, Failure for a command
  // line Windows would not take.
  static std::unique_ptr<TunnelProcess> Start(TunnelRequest request, HANDLE job,
                                              const PostToWindow& post,
                                              std::function<void(const TunnelOutcome&)> report,
                                              CheckReport check);
  ~TunnelProcess() override;

  void Terminate(unsigned exit_code, std::chrono::milliseconds wait,
                 std::function<void(bool ended)> gone) override;
  void CheckLink() override;

  // True once the watcher has finished within `limit`: every report it will make has been posted.
  bool WaitForWatcher(std::chrono::milliseconds limit) const;

 private:
  TunnelProcess() = default;
  void Watch(TunnelWatch watch, PostToWindow post, std::function<void(const TunnelOutcome&)> report,
             CheckReport check_report);
  // Sends the first request through the tunnel and says how it went.
  ProbeReport ProbeNas(const TunnelWatch& watch);
  enum class Woke { kStop, kExit, kCheckAsked, kCheckNews, kTime };
  // Waits up to `wait` for the stop request, the tool's end, a link check asked for or news of
  // the one under way (`check_news`, if any), then hands all the tool printed so far to
  // `machine`; says which came first.
  Woke WaitAndCollectOutput(std::chrono::milliseconds wait, TunnelMachine& machine,
                            HANDLE check_news = nullptr);
  // Ends the typer, if any: its secrets are wiped and plink's input ends.
  void EndTyping();

  unique_process_information process_;
  unique_handle prompts_;                        // read end of plink's standard output
  unique_handle log_;                            // read end of plink's standard error
  std::unique_ptr<PasswordHandOver> hand_over_;  // none without a password
  // Touched by the watcher only: it sees plink's questions first.
  std::unique_ptr<PromptTyper> typer_;  // none without a passphrase
  // Set before the program ends the tool itself: that end is not news for the user.
  std::atomic<bool> ending_{false};
  // Cleared on the window's thread at Terminate and before the owner goes, so a report still
  // queued is dropped.
  std::shared_ptr<bool> wanted_ = std::make_shared<bool>(true);
  // Cleared on the window's thread before the owner goes: Terminate's `gone` is dropped then.
  std::shared_ptr<bool> owned_ = std::make_shared<bool>(true);
  PostToWindow post_;
  // Set by CheckLink, from any thread; none without the link check's forward.
  unique_event check_asked_;
  // Its stop event tells the watcher, and the thread that waits for an end, to give up.
  Worker watcher_;
  JoinedThread ending_watcher_;  // waits for the end that Terminate asked for
};

}  // namespace kestrune::win32
