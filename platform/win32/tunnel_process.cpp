// The hidden tunnel: plink started without a window, watched until its port answers or it fails.
#include "platform/win32/tunnel_process.h"

#include <vector>

#include "platform/win32/net.h"
#include "platform/win32/password_pipe.h"
#include "platform/win32/utf.h"
#include "sshtool/command_line.h"

namespace kestrune::win32 {

namespace {

using Clock = std::chrono::steady_clock;

// plink reads -pwfile right after it starts; this only bounds a tool that never does.
constexpr std::chrono::milliseconds kPasswordWait{10000};
// How often the port is tried while the tunnel comes up.
constexpr std::chrono::milliseconds kPollInterval{10};

// Appends whatever the tool has printed so far, without ever blocking.
void Drain(HANDLE output, std::string& collected) {
  DWORD available = 0;
  while (::PeekNamedPipe(output, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    char chunk[4096];
    DWORD read = 0;
    if (!::ReadFile(output, chunk, std::min<DWORD>(available, sizeof chunk), &read, nullptr) ||
        read == 0) {
      return;
    }
    collected.append(chunk, read);
  }
}

}  // namespace

std::unique_ptr<TunnelProcess> TunnelProcess::Start(
    const TunnelRequest& request, HANDLE job, const PostToWindow& post,
    std::function<void(const TunnelOutcome&)> settled) {
  std::optional<PasswordPipe> pipe = PasswordPipe::Create();
  if (!pipe) return nullptr;

  std::vector<std::string> arguments = request.options;
  arguments.push_back("-pwfile");
  arguments.push_back(Narrow(pipe->path()));
  arguments.push_back(request.destination);
  std::wstring command_line = Widen(BuildCommandLine(request.program, arguments));

  // Only these two handles are inheritable, so the tool gets nothing else of ours.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  unique_handle output_read, output_write;
  if (!::CreatePipe(output_read.put(), output_write.put(), &inheritable, 0)) return nullptr;
  if (!::SetHandleInformation(output_read.get(), HANDLE_FLAG_INHERIT, 0)) return nullptr;
  unique_hfile input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!input) return nullptr;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = input.get();
  startup.hStdOutput = output_write.get();
  startup.hStdError = output_write.get();
  PROCESS_INFORMATION created{};
  const std::wstring program = Widen(request.program);
  const std::wstring directory = Widen(request.directory);
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &created)) {
    return nullptr;
  }
  unique_handle thread(created.hThread);
  std::unique_ptr<TunnelProcess> tunnel(new TunnelProcess());
  tunnel->process_.reset(created.hProcess);
  tunnel->process_id_ = created.dwProcessId;
  // In the job before it runs a single instruction, so it cannot outlive us. A failure here
  // (an old system that forbids nested jobs) leaves a tunnel that still works.
  if (job) ::AssignProcessToJobObject(job, created.hProcess);
  tunnel->stop_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!tunnel->stop_ || ::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    ::TerminateProcess(created.hProcess, 1);
    return nullptr;
  }
  // Our copies go, so the output pipe ends when the tool does.
  output_write.reset();
  input.reset();
  tunnel->output_ = std::move(output_read);

  tunnel->watcher_ =
      std::thread(&TunnelProcess::Watch, tunnel.get(), std::move(*pipe), request.password,
                  request.local_port, request.timeout, post, std::move(settled));
  return tunnel;
}

void TunnelProcess::Watch(PasswordPipe pipe, std::string password, unsigned short port,
                          std::chrono::milliseconds timeout, PostToWindow post,
                          std::function<void(const TunnelOutcome&)> settled) {
  const Clock::time_point deadline = Clock::now() + timeout;
  const unsigned long own_id = process_id_;
  pipe.Serve(std::move(password), [own_id](unsigned long client) { return client == own_id; },
             kPasswordWait, {stop_.get(), process_.get()});

  TunnelOutcome outcome;
  const HANDLE events[] = {stop_.get(), process_.get()};
  for (;;) {
    const DWORD woke = ::WaitForMultipleObjects(2, events, FALSE, 0);
    Drain(output_.get(), outcome.output);
    if (woke == WAIT_OBJECT_0) return;  // the owner is going: nobody wants a verdict
    if (woke == WAIT_OBJECT_0 + 1) {
      DWORD code = 0;
      ::GetExitCodeProcess(process_.get(), &code);
      outcome.state = TunnelOutcome::State::kExited;
      outcome.exit_code = static_cast<int>(code);
      break;
    }
    // The connect attempt's own wait paces the loop.
    if (LoopbackPortAnswers(port, kPollInterval)) {
      // What the tool printed before it began to listen may have arrived after this turn's drain.
      Drain(output_.get(), outcome.output);
      outcome.state = TunnelOutcome::State::kUp;
      break;
    }
    if (Clock::now() >= deadline) {
      outcome.state = TunnelOutcome::State::kTimedOut;
      break;
    }
    ::Sleep(static_cast<DWORD>(kPollInterval.count()));
  }
  post([wanted = wanted_, settled = std::move(settled), outcome = std::move(outcome)] {
    if (*wanted) settled(outcome);
  });
  if (outcome.state != TunnelOutcome::State::kUp) return;
  // The tool must never block on a full output pipe; keep emptying it until it ends.
  std::string discarded;
  while (::WaitForMultipleObjects(2, events, FALSE, 250) == WAIT_TIMEOUT) {
    Drain(output_.get(), discarded);
    discarded.clear();
  }
}

bool EndAndWait(HANDLE process, unsigned exit_code, std::chrono::milliseconds wait) {
  // Unchecked: a process that already ended, or one we may not end, is waited for all the same.
  ::TerminateProcess(process, exit_code);
  return ::WaitForSingleObject(process, static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0;
}

void TunnelProcess::Terminate(unsigned exit_code, std::chrono::milliseconds wait) {
  EndAndWait(process_.get(), exit_code, wait);
}

TunnelProcess::~TunnelProcess() {
  *wanted_ = false;
  if (stop_) ::SetEvent(stop_.get());
  if (watcher_.joinable()) watcher_.join();
}

}  // namespace kestrune::win32
