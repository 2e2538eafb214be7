// The hidden tunnel: plink started without a window, watched until the NAS answers through it,
// and then until it ends.
#include "platform/win32/tunnel_process.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/failure.h"
#include "platform/win32/deadline.h"
#include "platform/win32/errors.h"
#include "platform/win32/launch.h"
#include "platform/win32/net.h"
#include "platform/win32/test_hooks.h"
#include "platform/win32/utf.h"
#include "sshtool/command_line.h"
#include "sshtool/nas_probe.h"
#include "sshtool/plink.h"

namespace kestrune::win32 {

namespace {

// plink reads -pwfile right after it starts; this only bounds a tool that never does.
constexpr std::chrono::milliseconds kPlinkPasswordWait{10000};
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

// plink's standard handles and our ends of them. Only the ends plink uses are inheritable, so the
// tool gets nothing else of ours.
struct PlinkHandles {
  unique_handle prompts_read, prompts_write;  // its standard output
  unique_handle log_read, log_write;          // its standard error
  unique_hfile nothing;                       // its input, without a passphrase to type
  unique_handle input_read, input_write;      // its input, with one
};

// Throws LaunchError with the system's reason.
PlinkHandles CreatePlinkHandles(bool typed_input) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  // Its standard output carries nothing but its login prompts (-legacy-stdio-prompts, -N), its
  // standard error all the rest, the SSH host's text among it: apart, a prompt is plink's own.
  // Room for all that the event log says while plink logs in: the watcher empties the pipes
  // only every few milliseconds, and plink must never stop to wait for it.
  constexpr DWORD kOutputRoom = 64 * 1024;
  PlinkHandles handles;
  for (auto [read, write] : {std::pair{&handles.prompts_read, &handles.prompts_write},
                             {&handles.log_read, &handles.log_write}}) {
    if (!::CreatePipe(read->put(), write->put(), &inheritable, kOutputRoom))
      ThrowLastError<LaunchError>();
    if (!::SetHandleInformation(read->get(), HANDLE_FLAG_INHERIT, 0)) ThrowLastError<LaunchError>();
  }
  // Its input: nothing, or with a passphrase to type, a pipe the watcher types it into.
  if (!typed_input) {
    handles.nothing.reset(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!handles.nothing) ThrowLastError<LaunchError>();
  } else {
    if (!::CreatePipe(handles.input_read.put(), handles.input_write.put(), &inheritable,
                      kPromptInputRoom))
      ThrowLastError<LaunchError>();
    if (!::SetHandleInformation(handles.input_write.get(), HANDLE_FLAG_INHERIT, 0))
      ThrowLastError<LaunchError>();
  }
  return handles;
}

}  // namespace

std::unique_ptr<TunnelProcess> TunnelProcess::Start(
    TunnelRequest request, HANDLE job, const PostToWindow& post,
    std::function<void(const TunnelOutcome&)> report, CheckReport check) {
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

  PlinkHandles handles = CreatePlinkHandles(!passphrase.empty());
  if (!tunnel->watcher_.create()) ThrowLastError<LaunchError>();
  if (request.check_port != 0 && !tunnel->check_asked_.create()) ThrowLastError<LaunchError>();

  LaunchOptions launch;
  launch.program = Widen(request.program);
  launch.command_line = std::move(command_line);
  launch.directory = Widen(request.directory);
  launch.input = handles.nothing ? handles.nothing.get() : handles.input_read.get();
  launch.output = handles.prompts_write.get();
  launch.error = handles.log_write.get();
  // In the job before it runs a single instruction, so it cannot outlive us.
  launch.job = job;
  // No console at all, not even a hidden one: plink then asks its questions on the standard
  // handles, where the program can answer them (with a hidden console it would ask there, where
  // nobody can), and no console host process has to start first, which Connect would wait for.
  launch.console = LaunchOptions::Console::kNone;
  launch.end_wait = TUNNEL_EXIT_WAIT;
  tunnel->process_ = Launch(launch);
  tunnel->process_.thread.reset();
  const HANDLE process = tunnel->process_.process.get();
  // Until the watcher runs, any failure ends plink: unwatched it would hold the port until we
  // exit, and nobody would ever hear of it.
  ScopeExit unwatched([process] { EndAndWait(process, 1, TUNNEL_EXIT_WAIT); });
  // Our copies go, so the output pipes end when the tool does.
  handles.prompts_write.reset();
  handles.log_write.reset();
  handles.nothing.reset();
  tunnel->prompts_ = std::move(handles.prompts_read);
  tunnel->log_ = std::move(handles.log_read);
  if (handles.input_write) {
    // Our handle on the read end stays, to see whether plink read what was typed; no later
    // child of ours may inherit it.
    if (!::SetHandleInformation(handles.input_read.get(), HANDLE_FLAG_INHERIT, 0))
      ThrowLastError<LaunchError>();
    tunnel->typer_ = std::make_unique<PromptTyper>(
        std::move(handles.input_write), std::move(handles.input_read), PassphraseForms(passphrase));
    passphrase.Wipe();
  }

  if (tunnel->hand_over_) {
    const unsigned long own_id = tunnel->process_.process_id;
    tunnel->hand_over_->Start(
        std::move(password), [own_id](unsigned long client) { return client == own_id; },
        kPlinkPasswordWait, process);
  }
  KESTRUNE_TEST_HOOK(tunnel_start_last_step);
  // The watcher keeps what it needs to watch, and none of the request's secrets.
  if (!tunnel->watcher_.Start([self = tunnel.get(), watch = request.Watch(), post,
                               report = std::move(report), check = std::move(check)]() mutable {
        self->Watch(std::move(watch), std::move(post), std::move(report), std::move(check));
      })) {
    ThrowLastError<LaunchError>();
  }
  unwatched.Dismiss();
  return tunnel;
}

TunnelProcess::Woke TunnelProcess::WaitAndCollectOutput(std::chrono::milliseconds wait,
                                                        TunnelMachine& machine, HANDLE check_news) {
  const std::optional<size_t> woke =
      WaitForAny({watcher_.stop_handle(), process_.process.get(), check_asked_.get(), check_news},
                 Deadline(wait))
          .handle;
  // Output pieces only add to what the machine has heard; it acts on them at the next OnTime.
  Drain(prompts_.get(), [&](std::string_view piece) { machine.OnPrompts(piece); });
  Drain(log_.get(), [&](std::string_view piece) { machine.OnLog(piece); });
  if (woke == 0) return Woke::kStop;
  if (woke == 1) return Woke::kExit;
  if (woke == 2) return Woke::kCheckAsked;
  if (woke == 3) return Woke::kCheckNews;
  return Woke::kTime;
}

void TunnelProcess::EndTyping() {
  if (typer_) typer_->End();
}

ProbeReport TunnelProcess::ProbeNas(const TunnelWatch& watch) {
  ProbeAnswer answer(watch.probe.kind);
  const ProbeResult result =
      ProbeLoopback(watch.local_port, ProbeBytes(watch.probe), watch.probe.wait,
                    {watcher_.stop_handle(), process_.process.get()},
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
                          std::function<void(const TunnelOutcome&)> report,
                          CheckReport check_report) {
  using Phase = TunnelMachine::Phase;
  const auto began = std::chrono::steady_clock::now();
  const auto now = [began] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 began);
  };
  TunnelMachine machine(watch, typer_ ? typer_->forms() : 0);
  bool probe = false;
  std::optional<LoopbackCheck> check;  // the link check's connection while one is under way
  // What the check's connection has shown, once it shows anything: the news is read once.
  const auto read_check = [&]() -> TunnelActions {
    const LoopbackCheck::State state = check->Poll();
    if (state == LoopbackCheck::State::kWaiting) return {};
    // A close alone proves nothing: the machine waits for plink's word that the SSH host refused
    // the forward, which is the answer, or for the check's end. A byte back means that something
    // serves the check's port.
    check.reset();
    return machine.OnCheck(now(), state == LoopbackCheck::State::kAnswered);
  };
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
        case TunnelAction::Kind::kStartCheck:
          // Watched beside plink's output and its end, below, until it answers or closes.
          // A loopback answer can come before the first look: a look takes the news, so it
          // cannot wait for the next wake-up.
          check.emplace(watch.check_port);
          KESTRUNE_TEST_HOOK(check_connect_begun);
          self(self, read_check());
          break;
        case TunnelAction::Kind::kCheckResult:
          check.reset();
          if (check_report) {
            post([wanted = wanted_, check_report, result = action.check, outcome = action.outcome] {
              if (*wanted) check_report(result, outcome);
            });
          }
          break;
        case TunnelAction::Kind::kCheckForwardFailed:
          if (check_report) {
            post([wanted = wanted_, check_report] {
              if (*wanted) check_report(LinkCheck::kForwardFailed, {});
            });
          }
          break;
      }
    }
  };
  const auto exit_code = [&] {
    DWORD code = 0;
    ::GetExitCodeProcess(process_.process.get(), &code);
    return static_cast<int>(code);
  };

  constexpr std::chrono::milliseconds kNow{0};
  const auto check_news = [&] { return check ? check->event() : nullptr; };
  for (;;) {
    Woke woke = WaitAndCollectOutput(kNow, machine, check_news());
    if (woke == Woke::kStop) {
      carry(carry, machine.OnStop());
      return;  // the owner is going: nobody wants a verdict
    }
    if (woke == Woke::kExit) {
      // Its last words may still be in the pipes.
      WaitAndCollectOutput(kNow, machine);
      carry(carry, machine.OnExit(exit_code(), ending_));
      return;
    }
    if (woke == Woke::kCheckAsked) {
      // Asked again before this one is read: one check answers both.
      check_asked_.ResetEvent();
      carry(carry, machine.OnCheckNow(now()));
    }
    if (woke == Woke::kCheckNews && check) carry(carry, read_check());
    if (machine.typed_input_pending()) carry(carry, machine.OnTypedInput(now(), typer_->Unread()));
    if (machine.phase() != Phase::kDone) carry(carry, machine.OnTime(now()));
    if (probe) {
      probe = false;
      const ProbeReport probed = ProbeNas(watch);
      // Whether plink refused the forward is in its log, which nobody read during the probe.
      woke = WaitAndCollectOutput(kNow, machine);
      if (woke == Woke::kExit) continue;  // ended: the top of the loop says so
      if (woke == Woke::kStop) {
        carry(carry, machine.OnStop());
        return;
      }
      carry(carry, machine.OnProbe(now(), probed));
    }
    const Phase phase = machine.phase();
    if (phase == Phase::kDone) return;
    // The tool must never block on a full pipe: they are emptied until it ends. A check's end is
    // only a time, which the machine tells apart.
    const bool tailing = phase == Phase::kWatching && !machine.checking();
    if (WaitAndCollectOutput(tailing ? kTailInterval : kPollInterval, machine, check_news()) ==
        Woke::kStop) {
      carry(carry, machine.OnStop());
      return;
    }
  }
}

bool TunnelProcess::WaitForWatcher(std::chrono::milliseconds limit) const {
  return watcher_.WaitFinished(static_cast<DWORD>(limit.count()));
}

void TunnelProcess::CheckLink() {
  // Only set, never reset here: the watcher takes it on its next wait.
  if (check_asked_) check_asked_.SetEvent();
}

void TunnelProcess::Terminate(unsigned exit_code, std::chrono::milliseconds wait,
                              std::function<void(bool ended)> gone) {
  ending_ = true;
  *wanted_ = false;
  EndAndWait(process_.process.get(), exit_code, std::chrono::milliseconds(0));
  if (!gone || ending_watcher_.joinable()) return;
  // Held apart from the thread's job, which is lost when no thread can be had.
  const auto tell =
      [this, gone = std::make_shared<std::function<void(bool)>>(std::move(gone))](bool ended) {
        post_([owned = owned_, gone, ended] {
          if (*owned) (*gone)(ended);
        });
      };
  // The window's thread goes on; this one waits, for the tool or for the owner's end.
  const bool started = ending_watcher_.Start([this, wait, tell] {
    const Woken woken =
        WaitForAny({watcher_.stop_handle(), process_.process.get()}, Deadline(wait));
    if (woken.handle == 0) return;
    tell(woken.handle.has_value());
  });
  // No thread to wait with: what is known now is told at once rather than never.
  if (!started) tell(::WaitForSingleObject(process_.process.get(), 0) == WAIT_OBJECT_0);
}

TunnelProcess::~TunnelProcess() {
  *wanted_ = false;
  *owned_ = false;
  watcher_.RequestStop();
  watcher_.Join();
  ending_watcher_.Join();
}

}  // namespace kestrune::win32
