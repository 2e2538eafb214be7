// The NAS's first answer through the tunnel: the request the browser will send, reading the
// status line and headers that come back, and where a redirect in them leads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sshtool/launch.h"
#include "sshtool/target.h"

namespace kestrune {

// The most a status line and its headers may take; a NAS that sends more is not answering sanely.
inline constexpr std::size_t MAX_ANSWER_HEAD = 64 * 1024;
// How many redirects to the same NAS on another port or scheme are followed, one after another.
inline constexpr int MAX_REDIRECT_HOPS = 3;

// The Host line the browser sends to the tunnel's local end: "127.0.0.1:9999".
std::string BrowserHost(unsigned short local_port);

// The request the browser will send first, as the NAS probe sends it.
std::string ProbeRequest(const NasProbe& probe);

// Reads an HTTP answer's status line and headers from the bytes as they arrive.
class HttpAnswerReader {
 public:
  enum class State {
    kIncomplete,  // the blank line after the headers has not come yet
    kComplete,    // status and headers are read; later bytes are ignored
    kMalformed,   // not an HTTP answer, or a head longer than MAX_ANSWER_HEAD
  };

  // Takes the next bytes and says how far the answer is.
  State Feed(std::string_view bytes);

  State state() const { return state_; }
  // For kComplete: the status code, and the first Location header's value (trimmed).
  int status() const { return status_; }
  const std::optional<std::string>& location() const { return location_; }
  // kComplete with a redirect status (301, 302, 303, 307, 308) and a Location.
  bool IsRedirect() const;

 private:
  State Parse();

  std::string head_;
  State state_ = State::kIncomplete;
  int status_ = 0;
  std::optional<std::string> location_;
};

// Where a redirect from the NAS sends the browser, as seen from the tunnel.
struct Redirect {
  enum class Kind {
    kWithinReach,  // the browser reaches it through the tunnel as it is
    kFollow,       // the same NAS on another port, scheme or page: restart the tunnel there
    kElsewhere,    // another host, or no address a browser could go to
    kLoop,         // back to a page already visited, or more hops than MAX_REDIRECT_HOPS
  };
  Kind kind = Kind::kWithinReach;
  // For kFollow: the NAS's scheme and port to forward to, and the path and query to open there.
  std::string scheme;
  unsigned short nas_port = 0;
  std::string path;
};

// What `location`, answered by the NAS that `target` forwards to, means for the tunnel. The same
// NAS is 127.0.0.1, localhost, the NAS's own address or the host in BrowserHost; on the first
// three a port equal to the local port is the tunnel itself, any other the NAS's own.
Redirect ResolveRedirect(std::string_view location, const TunnelTarget& target);

// The redirects that one Connect followed: it refuses loops and more than MAX_REDIRECT_HOPS.
class RedirectTrail {
 public:
  // A fresh trail at the NAS's start page, for a new Connect.
  void Start(const TunnelTarget& target);
  // The verdict on `location`, answered where the tunnel now goes; a kFollow is recorded, so
  // that the next probe and the browser go to its path.
  Redirect Next(std::string_view location, const TunnelTarget& target);
  // The path and query of the latest hop; "" before any.
  const std::string& path() const { return path_; }

 private:
  std::vector<std::string> visited_;
  std::string path_;
};

// Said when the NAS sends the browser where the tunnel does not go; the tunnel stays.
// `settings_file` is the settings file's name, which follows the program's.
std::string RedirectOutOfReachMessage(std::string_view location, bool loop,
                                      std::string_view settings_file);

}  // namespace kestrune
