// Where a redirect from the NAS leads seen from the tunnel, and the redirects one Connect follows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sshtool/target.h"

namespace kestrune {

// How many redirects to the same NAS on another port or scheme are followed, one after another.
inline constexpr int MAX_REDIRECT_HOPS = 3;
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
  // One redirect: how `location`, answered where the tunnel now goes (`target`), counts, and for
  // kFollow where the tunnel goes next. A kFollow is recorded, so that the next probe and the
  // browser go to its path.
  struct Hop {
    Redirect::Kind kind = Redirect::Kind::kWithinReach;
    TunnelTarget next;  // for kFollow: `target` with the NAS's scheme and port it leads to
  };
  Hop Next(std::string_view location, const TunnelTarget& target);
  // The path and query of the latest hop; "" before any.
  const std::string& path() const { return path_; }

 private:
  std::vector<std::string> visited_;
  std::string path_;
};

}  // namespace kestrune
