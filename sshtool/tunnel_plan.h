// What one Connect took and decided: every start of its tunnel, the restarts included, uses it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "sshtool/login.h"
#include "sshtool/redirect.h"
#include "sshtool/target.h"

namespace kestrune {

struct TunnelPlan {
  // The address field's text and the user name, trimmed, as the Connect took them.
  std::string address;
  std::string user;
  // The key file and host-key pins the Connect resolved: plink logs in with these every time.
  Login login;
  // Whether the Connect typed a password or passphrase: only then does a start hand one on, and
  // then only the one that Connect typed.
  bool typed = false;
  // Where the tunnel goes, after the redirects followed; the probe and the browser go to the
  // trail's path.
  TunnelTarget target;
  RedirectTrail trail;
  // Why the latest redirect that was not followed was not: a loop, or a place out of reach.
  bool redirect_loop = false;
  // Whether each start adds the link check's forward: plink could not listen there twice.
  bool checked = true;
};

// Whether the tunnel of `plan` is the one a Connect with `address` and `user` asks for.
inline bool SameTunnel(const TunnelPlan& plan, std::string_view address, std::string_view user) {
  return plan.address == address && plan.user == user;
}

// One start of a plan's tunnel, as the keeper decides it.
struct TunnelStart {
  TunnelPlan plan;
  // A restart of a tunnel that was up: it opens no browser, and a local port still held counts
  // as one more failed try instead of another program's.
  bool reconnect = false;
  // How long plink may take to log in and listen.
  std::chrono::milliseconds timeout{0};
};

}  // namespace kestrune
