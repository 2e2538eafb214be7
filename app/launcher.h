// What the window logic starts outside itself: the tunnel, the registration script, the browser.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "sshtool/launch.h"

namespace kestrune {

// A program the window started. Destroying the owner releases the handle and stops watching;
// it does not end the program.
class IProcess {
 public:
  virtual ~IProcess() = default;
  // Ends the program with `exit_code` and returns at once: Windows ends a process a moment later,
  // and until then it still holds its port and its executable. `gone`, when given, runs on the
  // window's thread once the program has ended (`ended` true), or once `wait` has passed without
  // that (false); never before Terminate returns, and never once the owner is gone. No report of
  // the launch follows. Called once per owner.
  virtual void Terminate(unsigned exit_code, std::chrono::milliseconds wait,
                         std::function<void(bool ended)> gone) = 0;
  // Checks the link to the SSH host now, from any thread, and returns at once; the result goes
  // to StartTunnel's `check`. Nothing happens for a tunnel without the link check's forward, one
  // that is not up, or while a check is still under way.
  virtual void CheckLink() = 0;
};

// A link check's result, or plink's word that the check's forward could not listen; for a dead
// link, its last lines in `outcome`, as for a tunnel that closed.
using CheckReport = std::function<void(LinkCheck result, const TunnelOutcome& outcome)>;

// Who holds a loopback port.
enum class PortHolder {
  kNobody,    // it can be bound
  kListener,  // something accepts connections there
  kHeld,      // nothing accepts, but it cannot be bound: a socket lingers there for a moment
};

class ILauncher {
 public:
  virtual ~ILauncher() = default;

  virtual PortHolder LocalPortHolder(unsigned short port) const = 0;
  // A loopback port that nothing holds right now, for the link check's forward; 0 when none is
  // found, and the tunnel then goes unchecked.
  virtual unsigned short FreeLocalPort() const = 0;
  // Starts the hidden tunnel. Throws LaunchError with the system's reason when it cannot. `report`
  // runs on the window's thread: once with the launch's verdict, and once more with kClosed if a
  // tunnel that came up ends by itself; never after the returned owner is gone or Terminate ran.
  // `check` runs there, under the same terms, once for each link check; it may be empty.
  virtual std::unique_ptr<IProcess> StartTunnel(TunnelRequest request,
                                                std::function<void(const TunnelOutcome&)> report,
                                                CheckReport check) = 0;
  // Opens the registration script in a console and does not wait for it. Throws LaunchError.
  virtual void RunScript(ScriptRequest request) = 0;
  // Hands an address to the default browser. Throws LaunchError.
  virtual void OpenUrl(const std::string& url) = 0;
};

}  // namespace kestrune
