// What the window asks the system to start: the hidden tunnel and the registration script.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/secret.h"
#include "sshtool/keep_limits.h"

namespace kestrune {

// How a tunnel launch, and later the tunnel itself, ended up.
struct TunnelOutcome {
  enum class State {
    kUp,              // the tool listens on the local port and the NAS answered through it
    kExited,          // the tool ended before the tunnel came up
    kTimedOut,        // the tunnel did not come up within the time allowed
    kPortTaken,       // another program holds the local port, so the tool could not listen
    kNasUnreachable,  // the tunnel is up, but the NAS did not answer through it
    kRedirected,      // the tunnel is up, and the NAS answered with a redirect to `location`
    kClosed,          // the tool ended by itself after the tunnel had come up
    kInputUnread,     // the tool left the typed passphrase unread, so it was ended
  };
  State state = State::kUp;
  int exit_code = 0;          // for kExited and kClosed
  std::string output;         // the tool's own log lines (PlinkLog), without the host's text
  std::string prompts = {};   // what it asked on its standard output while it logged in
  std::string location = {};  // for kRedirected: the answer's Location, as the NAS sent it
};

// What a link check found, or what keeps the link from being checked.
enum class LinkCheck {
  kAlive,          // the SSH host refused the check's forwarded connection: the link works
  kDead,           // nothing answered in time: the link is gone
  kServed,         // something on the SSH host served the check's port: the link works, but a
                   // refusal there can no longer be told from a service
  kForwardFailed,  // plink logged that it could not listen on the link check's port
};

// A first request through a fresh tunnel, so that the browser only goes where the NAS answers.
struct NasProbe {
  enum class Kind { kHttp, kTls };
  Kind kind = Kind::kHttp;
  std::string host_header;  // for kHttp: the Host line the browser sends, "127.0.0.1:9999"
  std::string path = "/";   // for kHttp: the page the browser opens first
  // How long the NAS may take to answer through a fresh tunnel before it counts as silent.
  std::chrono::milliseconds wait{5000};
};

// What the watcher of a tunnel keeps while it runs. Copyable, so it can hold no Secret.
struct TunnelWatch {
  unsigned short local_port = 0;
  std::chrono::milliseconds timeout{0};
  NasProbe probe;
  std::string key_comment;  // how plink names the key in its passphrase prompt
  // How long a link check may wait for the SSH host's answer (TunnelMachine::OnCheckNow).
  std::chrono::milliseconds check_wait = KeepLimits{}.check_wait;
  unsigned short check_port = 0;  // the link check's local forward; 0: none, nothing is checked
};

// The longest name of the one-time channel that -pwfile names (a named pipe's path).
inline constexpr std::size_t PASSWORD_CHANNEL_MAX_LENGTH = 64;

// The hidden tunnel: the tool and its arguments. The secrets never go on the command line: the
// password through a one-time channel (-pwfile, which goes between `options` and `destination`)
// when there is one, the key's passphrase typed at plink's own prompt. Move-only: it owns them.
struct TunnelRequest {
  std::string program;
  std::string directory;
  std::vector<std::string> options;
  std::vector<std::string> destination;
  Secret password;    // for the SSH host's password prompt; empty: no -pwfile
  Secret passphrase;  // for the key's passphrase prompt; empty: plink runs in batch mode
  std::string key_comment;
  unsigned short local_port = 0;
  std::chrono::milliseconds timeout{0};
  NasProbe probe;
  unsigned short check_port = 0;  // the link check's forward; 0: none
  std::chrono::milliseconds check_wait = KeepLimits{}.check_wait;
  // A restart of a tunnel that was up: a local port still held is then a failed try, unless
  // another program listens there.
  bool restore = false;

  TunnelWatch Watch() const {
    TunnelWatch watch{local_port, timeout, probe, key_comment};
    watch.check_wait = check_wait;
    watch.check_port = check_port;
    return watch;
  }
};

// The registration script, run in a console; values reach it through its environment.
struct ScriptRequest {
  std::string script;
  std::vector<std::pair<std::string, std::string>> environment;
  Secret password;  // handed over through -pwfile, as for the tunnel; empty: none
};

}  // namespace kestrune
