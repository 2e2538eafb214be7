// The one tunnel the window holds, the ones it ended that may still hold the port, and the
// launch that waits for those to go: the window never waits for a tool to end.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/launcher.h"

namespace kestrune {

class TunnelSlot {
 public:
  // `resume` gets the waiting launch once the last ended tunnel has gone, and whether each of them
  // ended (rather than outlasting its wait, when it may still hold the port).
  explicit TunnelSlot(std::function<void(TunnelRequest, bool ended)> resume);
  ~TunnelSlot();
  TunnelSlot(const TunnelSlot&) = delete;
  TunnelSlot& operator=(const TunnelSlot&) = delete;

  // True while a tunnel is held: from its start until it is ended or has gone by itself.
  bool Held() const { return SEInfo != nullptr; }
  // `checked`: it has the link check's forward.
  void Hold(std::unique_ptr<IProcess> process, bool checked);
  // Whether the held tunnel's link can be checked through its forward.
  bool Checked() const { return SEInfo != nullptr && checked_; }
  // plink could not listen on the check's port: whatever answers there is not the SSH host.
  void StopChecks() { checked_ = false; }
  // The held tunnel went by itself: nothing to end.
  void Release();
  // Asks the held tunnel to check its link; its result comes through the launch's report.
  void Check() {
    if (Checked()) SEInfo->CheckLink();
  }
  // Ends the held tunnel without waiting: it stays among the ending ones until it has gone.
  void End();
  // Ends the held tunnel at once and drops the waiting launch; nothing is told when it has gone.
  void EndForClose();

  // True while an ended tunnel may still hold the port.
  bool Draining() const { return !Ending.empty(); }
  // True when every tunnel ended so far has ended, none only outlasted its wait.
  bool AllEnded() const { return Ending.empty() && all_ended_; }
  // Keeps `request` until every ended tunnel has gone; it replaces one that waited already.
  void Wait(TunnelRequest request);
  void DropWaiting() { Waiting.reset(); }

 private:
  void Gone(const IProcess* gone, bool ended);

  std::function<void(TunnelRequest, bool ended)> resume_;
  // The launch record of the held tunnel: owns its process handle.
  std::unique_ptr<IProcess> SEInfo;
  bool checked_ = false;
  // Whether every ended tunnel that has gone from Ending had ended; false once one outlasted its
  // wait, until the next one starts.
  bool all_ended_ = true;
  std::vector<std::unique_ptr<IProcess>> Ending;
  std::optional<TunnelRequest> Waiting;
};

}  // namespace kestrune
