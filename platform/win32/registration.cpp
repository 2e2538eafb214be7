// Register Host: the script in a visible console, its values in its environment, the password
// piped.
#include "platform/win32/registration.h"

#include <shellapi.h>
#include <tlhelp32.h>

#include <optional>
#include <vector>

#include "base/failure.h"
#include "base/messages.h"
#include "platform/win32/errors.h"
#include "platform/win32/utf.h"
#include "sshtool/script_environment.h"

namespace kestrune::win32 {

namespace {

// The user may read the host key for a while, but the tool asks for the password right at start.
constexpr std::chrono::milliseconds kScriptPasswordWait{60000};

std::optional<unsigned long> ParentOf(unsigned long process_id) {
  unique_hfile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return std::nullopt;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == process_id) return entry.th32ParentProcessID;
  }
  return std::nullopt;
}

// Sets variables for the next child only: the previous values come back when this goes.
class ScopedEnvironment {
 public:
  void Set(const std::wstring& name, const std::wstring& value) {
    // Missing and empty alike come back as missing: the script only tests whether it is defined.
    saved_.push_back({name, GrowUntilFits([&](wchar_t* buffer, DWORD size) {
                        return ::GetEnvironmentVariableW(name.c_str(), buffer, size);
                      })});
    // An empty value removes the variable: the script tests whether it is defined.
    ::SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    }
  }

 private:
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

}  // namespace

std::unique_ptr<Registration> Registration::Open(ScriptRequest request) {
  std::unique_ptr<Registration> registration(new Registration());
  if (!request.password.empty()) registration->hand_over_ = std::make_unique<PasswordHandOver>();

  const std::wstring script = Widen(request.script);
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof execute;
  // NOASYNC: the child must be created while the variables below are set.
  execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  execute.lpVerb = L"open";
  execute.lpFile = script.c_str();
  execute.nShow = SW_SHOWDEFAULT;
  {
    ScopedEnvironment environment;
    for (const auto& [name, value] : request.environment)
      environment.Set(Widen(name), Widen(value));
    // Removed when there is no password, so that a value inherited from our own environment
    // cannot name a pipe for the script.
    environment.Set(Widen(kScriptPasswordFileVariable),
                    registration->hand_over_ ? registration->hand_over_->path() : L"");
    if (!::ShellExecuteExW(&execute)) ThrowLastError<LaunchError>();
  }
  // No process when the shell handed the file to a running program; then nobody may read.
  if (!execute.hProcess) throw LaunchError(ScriptNotRunMessage());
  registration->console_.reset(execute.hProcess);

  if (!registration->hand_over_) return registration;
  // Only the tool that the script starts may read the password.
  const unsigned long console_id = ::GetProcessId(execute.hProcess);
  registration->hand_over_->Start(
      std::move(request.password),
      [console_id](unsigned long client) { return ParentOf(client) == console_id; },
      kScriptPasswordWait, registration->console_.get());
  return registration;
}

}  // namespace kestrune::win32
