// The hidden tunnel: plink started without a window, watched until the NAS answers through it,
// and then until it ends.
#include "platform/win32/tunnel_process.h"

#include <algorithm>
#include <vector>

#include "base/failure.h"
#include "platform/win32/errors.h"
#include "platform/win32/net.h"
#include "platform/win32/utf.h"
#include "sshtool/command_line.h"
#include "sshtool/nas_probe.h"
#include "sshtool/plink.h"

namespace kestrune::win32 {

namespace {

// plink reads -pwfile right after it starts; this only bounds a tool that never does.
constexpr std::chrono::milliseconds kPasswordWait{10000};
// How often the tool's log and the port are looked at while the tunnel comes up.
constexpr std::chrono::milliseconds kPollInterval{10};
// How often the running tunnel's pipes are emptied; its end wakes the watcher at once.
constexpr std::chrono::milliseconds kTailInterval{250};

// Hands whatever `pipe` holds so far to `take`, without ever blocking.
template <typename Take>
void Drain(HANDLE pipe, Take take) {
  DWORD available = 0;
  while (::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    char chunk[4096];
    DWORD read = 0;
    if (!::ReadFile(pipe, chunk, std::min<DWORD>(available, sizeof chunk), &read, nullptr) ||
        read == 0) {
      return;
    }
    take(std::string_view(chunk, read));
  }
}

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

// Ends a process that was started, unless told to keep it.
class EndUnlessKept {
 public:
  explicit EndUnlessKept(HANDLE process) : process_(process) {}
  ~EndUnlessKept() {
    if (process_) EndAndWait(process_, 1, kEndWait);
  }
  EndUnlessKept(const EndUnlessKept&) = delete;
  EndUnlessKept& operator=(const EndUnlessKept&) = delete;
  void Keep() { process_ = nullptr; }

 private:
  // Bounds the wait for a process we just started and end at once.
  static constexpr std::chrono::milliseconds kEndWait{5000};
  HANDLE process_;
};

}  // namespace

std::function<void()> g_tunnel_start_fault;

std::unique_ptr<TunnelProcess> TunnelProcess::Start(
    TunnelRequest request, HANDLE job, const PostToWindow& post,
    std::function<void(const TunnelOutcome&)> report) {
  std::unique_ptr<TunnelProcess> tunnel(new TunnelProcess());
  tunnel->post_ = post;
  if (!request.password.empty()) tunnel->hand_over_ = std::make_unique<PasswordHandOver>();
  std::wstring command_line;
  try {
    command_line = Widen(BuildCommandLine(
        request.program,
        PlinkArguments(request, tunnel->hand_over_ ? Narrow(tunnel->hand_over_->path()) : "")));
  } catch (const Failure& refused) {
    // The launch checked the length already; this only keeps the promise of one exception type.
    throw LaunchError(refused.what());
  }
  // The secrets leave the request here, each to the one thing that hands it over.
  Secret password = std::move(request.password);
  Secret passphrase = std::move(request.passphrase);

  // Only the pipe ends plink uses are inheritable, so the tool gets nothing else of ours.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  // Its standard output carries nothing but its login prompts (-legacy-stdio-prompts, -N), its
  // standard error all the rest, the SSH host's text among it: apart, a prompt is plink's own.
  // Room for all that the event log says while plink logs in: the watcher empties the pipes
  // only every few milliseconds, and plink must never stop to wait for it.
  constexpr DWORD kOutputRoom = 64 * 1024;
  unique_handle prompts_read, prompts_write, log_read, log_write;
  for (auto [read, write] : {std::pair{&prompts_read, &prompts_write}, {&log_read, &log_write}}) {
    if (!::CreatePipe(read->put(), write->put(), &inheritable, kOutputRoom))
      ThrowLastError<LaunchError>();
    if (!::SetHandleInformation(read->get(), HANDLE_FLAG_INHERIT, 0)) ThrowLastError<LaunchError>();
  }
  // Its input: nothing, or with a passphrase to type, a pipe the watcher types it into.
  unique_hfile nothing;
  unique_handle input_read, input_write;
  if (passphrase.empty()) {
    nothing.reset(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!nothing) ThrowLastError<LaunchError>();
  } else {
    if (!::CreatePipe(input_read.put(), input_write.put(), &inheritable, kPromptInputRoom))
      ThrowLastError<LaunchError>();
    if (!::SetHandleInformation(input_write.get(), HANDLE_FLAG_INHERIT, 0))
      ThrowLastError<LaunchError>();
  }
  const HANDLE input = nothing ? nothing.get() : input_read.get();
  tunnel->stop_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!tunnel->stop_) ThrowLastError<LaunchError>();

  // Inheriting is all or nothing, unless the handles are listed: then plink gets these and no
  // other handle of ours that happens to be inheritable (a socket, by default).
  HANDLE inherited[] = {input, prompts_write.get(), log_write.get()};
  ProcThreadAttributes attributes(1);
  attributes.Update(PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = prompts_write.get();
  startup.StartupInfo.hStdError = log_write.get();
  startup.lpAttributeList = attributes.get();
  // No console at all, not even a hidden one: plink then asks its questions on the standard
  // handles, where the program can answer them (with a hidden console it would ask there, where
  // nobody can), and no console host process has to start first, which Connect would wait for.
  PROCESS_INFORMATION created{};
  const std::wstring program = Widen(request.program);
  const std::wstring directory = Widen(request.directory);
  const auto create = [&] {
    return ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                            CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | DETACHED_PROCESS,
                            nullptr, directory.empty() ? nullptr : directory.c_str(),
                            &startup.StartupInfo, &created);
  };
  // ERROR_INTERNAL_ERROR says the system itself failed, not the tool or its file: Wine reports a
  // child that died while the session was still starting (seen once, on a first Connect) that
  // way. One more try costs nothing when it works, and the user is told when it does not.
  if (!create() && (::GetLastError() != ERROR_INTERNAL_ERROR || !create()))
    ThrowLastError<LaunchError>();
  tunnel->process_ = unique_process_information::Adopt(created);
  const HANDLE process = tunnel->process_.process.get();
  // Until the watcher runs, any failure ends plink: unwatched it would hold the port until we
  // exit, and nobody would ever hear of it.
  EndUnlessKept unwatched(process);
  // In the job before it runs a single instruction, so it cannot outlive us. A failure here
  // (an old system that forbids nested jobs) leaves a tunnel that still works.
  if (job) ::AssignProcessToJobObject(job, process);
  if (::ResumeThread(tunnel->process_.thread.get()) == static_cast<DWORD>(-1))
    ThrowLastError<LaunchError>();
  tunnel->process_.thread.reset();
  // Our copies go, so the output pipes end when the tool does.
  prompts_write.reset();
  log_write.reset();
  nothing.reset();
  tunnel->prompts_ = std::move(prompts_read);
  tunnel->log_ = std::move(log_read);
  if (input_write) {
    // Our handle on the read end stays, to see whether plink read what was typed; no later
    // child of ours may inherit it.
    if (!::SetHandleInformation(input_read.get(), HANDLE_FLAG_INHERIT, 0))
      ThrowLastError<LaunchError>();
    tunnel->typer_ = std::make_unique<PromptTyper>(std::move(input_write), std::move(input_read),
                                                   PassphraseForms(passphrase));
    passphrase.Wipe();
  }

  if (tunnel->hand_over_) {
    const unsigned long own_id = tunnel->process_.process_id;
    tunnel->hand_over_->Start(
        std::move(password), [own_id](unsigned long client) { return client == own_id; },
        kPasswordWait, process);
  }
  if (g_tunnel_start_fault) g_tunnel_start_fault();
  tunnel->watcher_done_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!tunnel->watcher_done_) ThrowLastError<LaunchError>();
  // The watcher keeps what it needs to watch, and none of the request's secrets.
  tunnel->watcher_ = std::thread(
      [self = tunnel.get(), watch = request.Watch(), post, report = std::move(report)]() mutable {
        self->Watch(std::move(watch), std::move(post), std::move(report));
        ::SetEvent(self->watcher_done_.get());
      });
  unwatched.Keep();
  return tunnel;
}

DWORD TunnelProcess::Pause(std::chrono::milliseconds wait, TunnelMachine& machine) {
  const HANDLE events[] = {stop_.get(), process_.process.get()};
  const DWORD woke = ::WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(wait.count()));
  // Output pieces only add to what the machine has heard; it acts on them at the next OnTime.
  Drain(prompts_.get(), [&](std::string_view piece) { machine.OnPrompts(piece); });
  Drain(log_.get(), [&](std::string_view piece) { machine.OnLog(piece); });
  return woke;
}

void TunnelProcess::EndTyping() {
  if (typer_) typer_->End();
}

ProbeReport TunnelProcess::ProbeNas(const TunnelWatch& watch) {
  ProbeAnswer answer(watch.probe.kind);
  const ProbeResult result =
      ProbeLoopback(watch.local_port, ProbeBytes(watch.probe), watch.probe.wait,
                    {stop_.get(), process_.process.get()},
                    [&](std::string_view piece) { return answer.Take(piece); });
  ProbeReport probed;
  switch (result) {
    case ProbeResult::kAnswered:
      probed.end = ProbeReport::End::kAnswered;
      break;
    case ProbeResult::kClosed:
      probed.end = ProbeReport::End::kRefused;
      break;
    case ProbeResult::kSilent:
      probed.end = ProbeReport::End::kSilent;
      break;
    case ProbeResult::kStopped:
      probed.end = ProbeReport::End::kStopped;
      break;
  }
  probed.http = answer.http();
  probed.redirect = answer.redirect();
  return probed;
}

void TunnelProcess::Watch(TunnelWatch watch, PostToWindow post,
                          std::function<void(const TunnelOutcome&)> report) {
  using Phase = TunnelMachine::Phase;
  const auto began = std::chrono::steady_clock::now();
  const auto now = [began] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 began);
  };
  TunnelMachine machine(watch, typer_ ? typer_->forms() : 0);
  bool probe = false;
  const auto carry = [&](const auto& self, const TunnelActions& actions) -> void {
    for (const TunnelAction& action : actions) {
      switch (action.kind) {
        case TunnelAction::Kind::kTypeForm:
          if (!typer_ || !typer_->Type(action.form)) self(self, machine.OnTypeFailed());
          break;
        case TunnelAction::Kind::kCloseInput:
          EndTyping();
          break;
        case TunnelAction::Kind::kStartProbe:
          probe = true;  // run below, outside of this loop: it takes a while
          break;
        case TunnelAction::Kind::kEndPlink:
          // Whatever reads plink's input next must not find the passphrase there.
          EndAndWait(process_.process.get(), 1, std::chrono::milliseconds(0));
          break;
        case TunnelAction::Kind::kReport:
          post([wanted = wanted_, report, outcome = action.outcome] {
            if (*wanted) report(outcome);
          });
          break;
      }
    }
  };
  const auto exit_code = [&] {
    DWORD code = 0;
    ::GetExitCodeProcess(process_.process.get(), &code);
    return static_cast<int>(code);
  };

  for (;;) {
    DWORD woke = Pause(std::chrono::milliseconds(0), machine);
    if (woke == WAIT_OBJECT_0) {
      carry(carry, machine.OnStop());
      return;  // the owner is going: nobody wants a verdict
    }
    if (woke == WAIT_OBJECT_0 + 1) {
      // Its last words may still be in the pipes.
      Pause(std::chrono::milliseconds(0), machine);
      carry(carry, machine.OnExit(exit_code(), ending_));
      return;
    }
    if (machine.typed_input_pending()) carry(carry, machine.OnTypedInput(now(), typer_->Unread()));
    if (machine.phase() != Phase::kDone) carry(carry, machine.OnTime(now()));
    if (probe) {
      probe = false;
      const ProbeReport probed = ProbeNas(watch);
      // Whether plink refused the forward is in its log, which nobody read during the probe.
      woke = Pause(std::chrono::milliseconds(0), machine);
      if (woke == WAIT_OBJECT_0 + 1) continue;  // ended: the top of the loop says so
      if (woke == WAIT_OBJECT_0) {
        carry(carry, machine.OnStop());
        return;
      }
      carry(carry, machine.OnProbe(now(), probed));
    }
    const Phase phase = machine.phase();
    if (phase == Phase::kDone) return;
    // The tool must never block on a full pipe: they are emptied until it ends.
    if (Pause(phase == Phase::kWatching ? kTailInterval : kPollInterval, machine) ==
        WAIT_OBJECT_0) {
      carry(carry, machine.OnStop());
      return;
    }
  }
}

bool EndAndWait(HANDLE process, unsigned exit_code, std::chrono::milliseconds wait) {
  // Unchecked: a process that already ended, or one we may not end, is waited for all the same.
  ::TerminateProcess(process, exit_code);
  return ::WaitForSingleObject(process, static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0;
}

bool TunnelProcess::WaitForWatcher(std::chrono::milliseconds limit) const {
  return ::WaitForSingleObject(watcher_done_.get(), static_cast<DWORD>(limit.count())) ==
         WAIT_OBJECT_0;
}

void TunnelProcess::Terminate(unsigned exit_code, std::chrono::milliseconds wait,
                              std::function<void()> gone) {
  ending_ = true;
  *wanted_ = false;
  EndAndWait(process_.process.get(), exit_code, std::chrono::milliseconds(0));
  if (!gone || ending_watcher_.joinable()) return;
  // The window's thread goes on; this one waits, for the tool or for the owner's end.
  ending_watcher_ = std::thread([this, wait, gone = std::move(gone)]() mutable {
    const HANDLE events[] = {stop_.get(), process_.process.get()};
    if (::WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(wait.count())) ==
        WAIT_OBJECT_0) {
      return;
    }
    post_([owned = owned_, gone = std::move(gone)] {
      if (*owned) gone();
    });
  });
}

TunnelProcess::~TunnelProcess() {
  *wanted_ = false;
  *owned_ = false;
  if (stop_) ::SetEvent(stop_.get());
  if (watcher_.joinable()) watcher_.join();
  if (ending_watcher_.joinable()) ending_watcher_.join();
}

}  // namespace kestrune::win32
