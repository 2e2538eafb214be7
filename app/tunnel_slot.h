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
  // `resume` gets the waiting launch once the last ended tunnel has gone.
  explicit TunnelSlot(std::function<void(TunnelRequest)> resume);
  ~TunnelSlot();
  TunnelSlot(const TunnelSlot&) = delete;
  TunnelSlot& operator=(const TunnelSlot&) = delete;

  // True while a tunnel is held: from its start until it is ended or has gone by itself.
  bool Held() const { return SEInfo != nullptr; }
  void Hold(std::unique_ptr<IProcess> process);
  // The held tunnel went by itself: nothing to end.
  void Release();
  // Asks the held tunnel to check its link; its result comes through the launch's report.
  void Check() {
    if (SEInfo) SEInfo->CheckLink();
  }
  // Ends the held tunnel without waiting: it stays among the ending ones until it has gone.
  void End();
  // Ends the held tunnel at once and drops the waiting launch; nothing is told when it has gone.
  void EndForClose();

  // True while an ended tunnel may still hold the port.
  bool Draining() const { return !Ending.empty(); }
  // Keeps `request` until every ended tunnel has gone; it replaces one that waited already.
  void Wait(TunnelRequest request);
  void DropWaiting() { Waiting.reset(); }

 private:
  void Gone(const IProcess* ended);

  std::function<void(TunnelRequest)> resume_;
  // The launch record of the held tunnel: owns its process handle.
  std::unique_ptr<IProcess> SEInfo;
  std::vector<std::unique_ptr<IProcess>> Ending;
  std::optional<TunnelRequest> Waiting;
};

}  // namespace kestrune
