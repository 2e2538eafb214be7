// Register Host: the script in a visible console, its values in its environment, the password
// piped.
#include "platform/win32/registration.h"

#include <shellapi.h>
#include <tlhelp32.h>

#include <optional>
#include <vector>

#include "platform/win32/password_pipe.h"
#include "platform/win32/utf.h"

namespace kestrune::win32 {

namespace {

// The user may read the host key for a while, but the tool asks for the password right at start.
constexpr std::chrono::milliseconds kPasswordWait{60000};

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
    std::vector<wchar_t> buffer(32768);
    const DWORD length =
        ::GetEnvironmentVariableW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length > 0 && length < buffer.size()) {
      saved_.push_back({name, std::wstring(buffer.data(), length)});
    } else {
      saved_.push_back({name, std::nullopt});
    }
    ::SetEnvironmentVariableW(name.c_str(), value.c_str());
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

std::unique_ptr<Registration> Registration::Open(const ScriptRequest& request) {
  std::optional<PasswordPipe> pipe = PasswordPipe::Create();
  std::unique_ptr<Registration> registration(new Registration());
  registration->stop_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  registration->done_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!pipe || !registration->stop_ || !registration->done_) return nullptr;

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
    environment.Set(kPasswordFileVariable, pipe->path());
    if (!::ShellExecuteExW(&execute) || !execute.hProcess) return nullptr;
  }
  registration->console_.reset(execute.hProcess);

  // Only the tool that the script starts may read the password.
  const unsigned long console_id = ::GetProcessId(execute.hProcess);
  registration->server_ =
      std::thread([pipe = std::move(*pipe), password = request.password, console_id,
                   stop = registration->stop_.get(), console = registration->console_.get(),
                   done = registration->done_.get()]() mutable {
        pipe.Serve(std::move(password),
                   [console_id](unsigned long client) { return ParentOf(client) == console_id; },
                   kPasswordWait, {stop, console});
        ::SetEvent(done);
      });
  return registration;
}

bool Registration::finished() const {
  return ::WaitForSingleObject(done_.get(), 0) == WAIT_OBJECT_0;
}

Registration::~Registration() {
  if (stop_) ::SetEvent(stop_.get());
  if (server_.joinable()) server_.join();
}

}  // namespace kestrune::win32
