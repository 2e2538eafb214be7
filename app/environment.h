// What the window logic needs to know about the running program: its environment variables, its
// own file and the data built into it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

class IEnvironment {
 public:
  virtual ~IEnvironment() = default;

  virtual std::optional<std::string> GetEnv(const std::string& name) const = 0;
  // The running program's own file path.
  virtual std::string ProgramPath() const = 0;
  // A raw-data resource of the program file; nullopt when missing.
  virtual std::optional<std::string_view> Resource(const std::string& name) const = 0;
  // The time since some fixed moment, which goes on while the computer sleeps: what the tunnel's
  // checks and retries are timed by.
  virtual std::chrono::milliseconds Now() const = 0;
};

}  // namespace kestrune
