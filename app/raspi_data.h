// The connection data the window collects: SSH host address, user name and password.
#pragma once

#include <string>

namespace kestrune {

struct TRaspiData {
  std::string Host_IP;
  std::string Username;
  std::string PW;
};

}  // namespace kestrune
