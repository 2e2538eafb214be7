// The errors the layers raise: a message for the user, and the system's refusals.
#pragma once

#include <stdexcept>
#include <string>

namespace kestrune {

// Ends the running handler; its text is shown to the user as it stands.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file operation the system refused; what() is the system's own text for the error.
class OsError : public std::runtime_error {
 public:
  // Which step failed decides the message the user sees.
  enum class Stage { kOpen, kCreate, kWrite };
  OsError(Stage stage, const std::string& system_text)
      : std::runtime_error(system_text), stage_(stage) {}
  Stage stage() const { return stage_; }

 private:
  Stage stage_;
};

// A program, script or address the system could not start or open; what() is the system's own
// text for the reason.
class LaunchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kestrune
