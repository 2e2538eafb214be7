// The one tunnel the window holds and the ended ones that may still hold the port.
#include "app/tunnel_slot.h"

#include <chrono>
#include <utility>

#include "sshtool/plink.h"

namespace kestrune {

// Moves the held process to Ending when it is ended, and passes a waiting request to resume_ only
// once Ending is empty. The usual path is Hold, End, then Gone from the callback given to
// Terminate.
TunnelSlot::TunnelSlot(std::function<void(TunnelRequest, bool ended)> resume)
    : resume_(std::move(resume)) {}

TunnelSlot::~TunnelSlot() = default;

void TunnelSlot::Hold(std::unique_ptr<IProcess> process, bool checked) {
  SEInfo = std::move(process);
  checked_ = checked;
  all_ended_ = true;
}

void TunnelSlot::Release() { SEInfo.reset(); }

void TunnelSlot::End() {
  if (!SEInfo) return;
  const IProcess* ended = SEInfo.get();
  // Moved before Terminate is called, so that Gone finds the process in Ending; `ended` serves
  // only to compare addresses.
  Ending.push_back(std::move(SEInfo));
  Ending.back()->Terminate(1, TUNNEL_EXIT_WAIT,
                           [this, ended](bool exited) { Gone(ended, exited); });
}

void TunnelSlot::EndForClose() {
  Waiting.reset();
  if (SEInfo) SEInfo->Terminate(1, std::chrono::milliseconds(0), nullptr);
  SEInfo.reset();
}

void TunnelSlot::Wait(TunnelRequest request) { Waiting = std::move(request); }

void TunnelSlot::Gone(const IProcess* gone, bool ended) {
  std::erase_if(Ending, [gone](const std::unique_ptr<IProcess>& p) { return p.get() == gone; });
  all_ended_ = all_ended_ && ended;
  if (!Ending.empty() || !Waiting) return;
  TunnelRequest request = std::move(*Waiting);
  // Emptied before the call, so a new request that resume_ hands to Wait is not wiped afterwards.
  Waiting.reset();
  resume_(std::move(request), all_ended_);
}

}  // namespace kestrune
