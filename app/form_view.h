// What the window logic needs of the window's controls; the platform implements it.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

enum class Edit { kIP, kUser, kPassword };

class IFormView {
 public:
  virtual ~IFormView() = default;

  virtual std::string EditText(Edit edit) const = 0;
  virtual void SetEditText(Edit edit, std::string_view text) = 0;
  virtual void FocusEdit(Edit edit) = 0;

  // The box captioned "Error" for a failure that ended a handler: it asks whether to go on or to
  // end the program at once (then this call does not return).
  virtual void AskContinueAfterError(std::string_view message) = 0;

  // The box for a problem the user has to know about, such as a tunnel that did not come up,
  // captioned with the action it concerns ("Connect", "Register Host"); its only answer is OK.
  virtual void ShowActionProblem(std::string_view action, std::string_view message) = 0;

  // While a tunnel is coming up: busy cursor and Connect disabled.
  virtual void SetBusy(bool busy) = 0;
};

}  // namespace kestrune
