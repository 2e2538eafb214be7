// Starting a program hidden, with exactly the handles it is given, as this layer and its tests do.
#include "platform/win32/launch.h"

#include <algorithm>

#include "base/failure.h"
#include "platform/win32/errors.h"

namespace kestrune::win32 {

namespace {

// An attribute list for CreateProcess, released with its owner. Throws LaunchError.
class ProcThreadAttributes {
 public:
  explicit ProcThreadAttributes(DWORD count) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);  // asks for the size only
    buffer_.resize(size);
    if (size == 0 || !::InitializeProcThreadAttributeList(get(), count, 0, &size)) {
      ThrowLastError<LaunchError>();
    }
  }
  ~ProcThreadAttributes() { ::DeleteProcThreadAttributeList(get()); }
  ProcThreadAttributes(const ProcThreadAttributes&) = delete;
  ProcThreadAttributes& operator=(const ProcThreadAttributes&) = delete;

  // `value` must outlive the list: the system keeps a pointer to it.
  void Update(DWORD_PTR attribute, void* value, SIZE_T size) {
    if (!::UpdateProcThreadAttribute(get(), 0, attribute, value, size, nullptr, nullptr)) {
      ThrowLastError<LaunchError>();
    }
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
  }

 private:
  std::vector<unsigned char> buffer_;
};

DWORD ConsoleFlag(LaunchOptions::Console console) {
  switch (console) {
    case LaunchOptions::Console::kNone:
      return DETACHED_PROCESS;
    case LaunchOptions::Console::kHidden:
      return CREATE_NO_WINDOW;
    case LaunchOptions::Console::kShared:
      break;
  }
  return 0;
}

}  // namespace

unique_process_information Launch(const LaunchOptions& options) {
  // Inheriting is all or nothing, unless the handles are listed: then the program gets these and
  // no other handle of ours that happens to be inheritable (a socket, by default).
  std::vector<HANDLE> inherited;
  for (HANDLE handle : {options.input, options.output, options.error}) {
    if (handle && std::find(inherited.begin(), inherited.end(), handle) == inherited.end())
      inherited.push_back(handle);
  }
  for (HANDLE handle : options.inherit) {
    if (handle && std::find(inherited.begin(), inherited.end(), handle) == inherited.end())
      inherited.push_back(handle);
  }
  ProcThreadAttributes attributes(1);
  if (!inherited.empty()) {
    attributes.Update(PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                      inherited.size() * sizeof(HANDLE));
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  if (options.input || options.output || options.error) {
    startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = options.input;
    startup.StartupInfo.hStdOutput = options.output;
    startup.StartupInfo.hStdError = options.error;
  }
  startup.lpAttributeList = attributes.get();

  std::wstring command_line = options.command_line;  // CreateProcessW may write into it
  const bool resume_here = options.job && !options.suspended;
  const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | ConsoleFlag(options.console) |
                      (options.job || options.suspended ? CREATE_SUSPENDED : 0);
  PROCESS_INFORMATION created{};
  const auto create = [&] {
    return ::CreateProcessW(options.program.empty() ? nullptr : options.program.c_str(),
                            command_line.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE,
                            flags, nullptr,
                            options.directory.empty() ? nullptr : options.directory.c_str(),
                            &startup.StartupInfo, &created);
  };
  // ERROR_INTERNAL_ERROR says the system itself failed, not the program or its file: Wine's
  // NtCreateUserProcess (dlls/ntdll/unix/process.c) gives STATUS_INTERNAL_ERROR when the new
  // process ended before it finished starting without leaving an exit code, which happened once
  // on a first Connect under Wine 8.0 (Debian 12's); no test can make a child die at that moment.
  // One more try costs nothing when it works, and the user is told when it does not.
  if (!create() && (::GetLastError() != ERROR_INTERNAL_ERROR || !create()))
    ThrowLastError<LaunchError>();
  unique_process_information process = unique_process_information::Adopt(created);
  // A failure here (an old system that forbids nested jobs) leaves a program that still works.
  if (options.job) ::AssignProcessToJobObject(options.job, process.process.get());
  if (!resume_here) return process;
  // Unresumed it would wait for ever, and nobody would ever hear of it.
  ScopeExit unresumed([&] { EndAndWait(process.process.get(), 1, options.end_wait); });
  if (::ResumeThread(process.thread.get()) == static_cast<DWORD>(-1)) ThrowLastError<LaunchError>();
  unresumed.Dismiss();
  return process;
}

unique_handle KillOnCloseJob() {
  unique_handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    job.reset();
  }
  return job;
}

bool EndAndWait(HANDLE process, unsigned exit_code, std::chrono::milliseconds wait) {
  // Unchecked: a process that already ended, or one we may not end, is waited for all the same.
  ::TerminateProcess(process, exit_code);
  return ::WaitForSingleObject(process, static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0;
}

}  // namespace kestrune::win32
