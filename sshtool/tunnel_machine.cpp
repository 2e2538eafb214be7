// What the hidden tunnel's watcher decides, from plink's output, its end, the NAS probe and time.
#include "sshtool/tunnel_machine.h"

#include <algorithm>
#include <utility>

namespace kestrune {

using State = TunnelOutcome::State;

TunnelMachine::TunnelMachine(TunnelWatch watch, int forms)
    : watch_(std::move(watch)), forms_(forms), input_open_(forms > 0) {}

TunnelActions TunnelMachine::OnPrompts(std::string_view piece) {
  // Only the start of the prompts matters: anything beyond plink's own prompt is refused.
  prompts_.append(piece.substr(0, kPlinkLogLimit - std::min(kPlinkLogLimit, prompts_.size())));
  return {};
}

TunnelActions TunnelMachine::OnLog(std::string_view piece) {
  log_.Append(piece);
  return {};
}

void TunnelMachine::CloseInput(TunnelActions& actions) {
  if (!input_open_) return;
  input_open_ = false;
  actions.push_back({TunnelAction::Kind::kCloseInput});
}

void TunnelMachine::ScanCheckForward(TunnelActions& actions) {
  if (watch_.check_port == 0 || check_forward_ != ForwardState::kPending) return;
  check_forward_ = FindLocalForward(log_.NewLines(check_forward_mark_), watch_.check_port);
  if (check_forward_ == ForwardState::kFailed) {
    // A check under way would only reach the other program: the window restarts instead.
    check_by_.reset();
    check_connect_due_ = false;
    actions.push_back({TunnelAction::Kind::kCheckForwardFailed});
  } else if (check_forward_ == ForwardState::kListening && check_connect_due_) {
    check_connect_due_ = false;
    actions.push_back({TunnelAction::Kind::kStartCheck});
  }
}

void TunnelMachine::Verdict(TunnelOutcome outcome, TunnelActions& actions) {
  // The lines read so far are dropped below: what they say of the check's forward counts.
  ScanCheckForward(actions);
  // Whatever reads plink's input after a verdict must not find a passphrase waiting there.
  CloseInput(actions);
  read_by_.reset();
  outcome.output = log_.text();
  outcome.prompts = prompts_;
  const bool up = outcome.state == State::kUp || outcome.state == State::kNasUnreachable ||
                  outcome.state == State::kRedirected;
  actions.push_back({TunnelAction::Kind::kReport, 0, std::move(outcome)});
  if (up) {
    // From now on only the last lines matter: they explain why the tunnel ended.
    phase_ = Phase::kWatching;
    prompts_.clear();
    log_ = PlinkLog(kTailKept);
    check_forward_mark_ = 0;
  } else {
    phase_ = Phase::kDone;
  }
}

TunnelActions TunnelMachine::OnTypedInput(std::chrono::milliseconds now, bool unread) {
  TunnelActions actions;
  if (phase_ != Phase::kLoggingIn || !read_by_) return actions;
  if (!unread) {
    read_by_.reset();
  } else if (now >= *read_by_) {
    // plink never reads them: it must go, so that nothing else ever reads them.
    CloseInput(actions);
    actions.push_back({TunnelAction::Kind::kEndPlink});
    TunnelOutcome outcome;
    outcome.state = State::kInputUnread;
    Verdict(std::move(outcome), actions);
  }
  return actions;
}

TunnelActions TunnelMachine::OnTypeFailed() {
  TunnelActions actions;
  CloseInput(actions);
  // Nothing is left in the pipe to wait for.
  read_by_.reset();
  return actions;
}

TunnelActions TunnelMachine::OnTime(std::chrono::milliseconds now) {
  TunnelActions actions;
  if (phase_ != Phase::kDone) ScanCheckForward(actions);
  if (phase_ == Phase::kWatching) {
    TunnelActions checked = CheckTime(now);
    actions.insert(actions.end(), checked.begin(), checked.end());
    return actions;
  }
  if (phase_ == Phase::kAwaitingRefusal) {
    if (ForwardRefusal(log_.lines()) || now >= refusal_by_) {
      TunnelOutcome outcome;
      outcome.state = State::kNasUnreachable;
      Verdict(std::move(outcome), actions);
    }
    return actions;
  }
  if (phase_ != Phase::kLoggingIn) return actions;

  // A launch with a passphrase types it at plink's own prompt, and at nothing else.
  if (input_open_) {
    switch (NextPromptAnswer(prompts_, log_, watch_.key_comment, typed_, forms_)) {
      case PromptAnswer::kWait:
        break;
      case PromptAnswer::kRefuse:
        CloseInput(actions);
        break;
      case PromptAnswer::kType:
        actions.push_back({TunnelAction::Kind::kTypeForm, typed_});
        ++typed_;
        // The input stays open, so that the platform can still look whether plink read it; a
        // further prompt is refused (NextPromptAnswer) and ends it.
        read_by_ = now + kTypedReadWait;
        break;
    }
  }
  // plink logs whether it could listen on the port: only then is the listener its own, and not
  // another program's that took the port after the check before the launch.
  const ForwardState forward = FindLocalForward(log_.NewLines(read_up_to_), watch_.local_port);
  if (forward == ForwardState::kFailed) {
    TunnelOutcome outcome;
    outcome.state = State::kPortTaken;
    Verdict(std::move(outcome), actions);
    return actions;
  }
  if (forward == ForwardState::kListening) {
    // Logged in: nothing is left to type, and nothing typed can be left unread.
    CloseInput(actions);
    read_by_.reset();
    phase_ = Phase::kProbing;
    actions.push_back({TunnelAction::Kind::kStartProbe});
    return actions;
  }
  if (now >= watch_.timeout) {
    TunnelOutcome outcome;
    outcome.state = State::kTimedOut;
    Verdict(std::move(outcome), actions);
  }
  return actions;
}

TunnelActions TunnelMachine::OnProbe(std::chrono::milliseconds now, const ProbeReport& probe) {
  TunnelActions actions;
  if (phase_ != Phase::kProbing) return actions;
  const bool tls = watch_.probe.kind == NasProbe::Kind::kTls;
  const bool answered =
      tls ? probe.end == ProbeReport::End::kAnswered || probe.end == ProbeReport::End::kSilent
          : probe.http == HttpAnswerReader::State::kComplete;
  const bool refused = ForwardRefusal(log_.lines()).has_value();
  TunnelOutcome outcome;
  // Over TLS a connection that plink keeps open means the NAS took it, whatever it says; but
  // plink's own word that the SSH host refused the forward outweighs any answer.
  if (answered && !refused) {
    if (probe.redirect) {
      outcome.state = State::kRedirected;
      outcome.location = *probe.redirect;
    }
    Verdict(std::move(outcome), actions);
    return actions;
  }
  // Stopped only when the watcher is going or plink has ended: the caller tells which.
  if (probe.end == ProbeReport::End::kStopped) {
    Verdict(std::move(outcome), actions);
    return actions;
  }
  outcome.state = State::kNasUnreachable;
  if (refused) {
    Verdict(std::move(outcome), actions);
    return actions;
  }
  // plink logs the SSH host's reason as it closes the connection; give the line time to arrive.
  phase_ = Phase::kAwaitingRefusal;
  refusal_by_ = now + kRefusalWait;
  return actions;
}

TunnelActions TunnelMachine::OnExit(int exit_code, bool ended_by_program) {
  TunnelActions actions;
  switch (phase_) {
    case Phase::kDone:
      break;
    case Phase::kWatching: {
      phase_ = Phase::kDone;
      check_by_.reset();
      if (ended_by_program) break;
      // The host rebooted, the network dropped, the laptop slept: its last lines say which.
      TunnelOutcome closed;
      closed.state = State::kClosed;
      closed.exit_code = exit_code;
      closed.output = log_.text();
      actions.push_back({TunnelAction::Kind::kReport, 0, std::move(closed)});
      break;
    }
    default: {
      TunnelOutcome outcome;
      outcome.state = State::kExited;
      outcome.exit_code = exit_code;
      Verdict(std::move(outcome), actions);
    }
  }
  return actions;
}

TunnelActions TunnelMachine::OnStop() {
  TunnelActions actions;
  CloseInput(actions);
  read_by_.reset();
  check_by_.reset();
  check_connect_due_ = false;
  phase_ = Phase::kDone;
  return actions;
}

TunnelActions TunnelMachine::OnCheckNow(std::chrono::milliseconds now) {
  if (phase_ != Phase::kWatching || check_by_) return {};
  // Only what plink logs from now on answers this check.
  log_.NewLines(check_mark_);
  check_by_ = now + watch_.check_wait;
  if (check_forward_ == ForwardState::kListening) return {{TunnelAction::Kind::kStartCheck}};
  // Not yet plink's own listener: no connection until it is, and silence until then is death.
  check_connect_due_ = check_forward_ == ForwardState::kPending;
  return {};
}

TunnelActions TunnelMachine::OnCheck(std::chrono::milliseconds now, bool served) {
  if (!check_by_) return {};
  if (served) return CheckResult(LinkCheck::kServed);
  // The SSH host's refusal closes the connection; plink's line that says so may still follow.
  return CheckTime(now);
}

TunnelActions TunnelMachine::CheckTime(std::chrono::milliseconds now) {
  if (!check_by_) return {};
  // The SSH host refusing a forward, this one or any other, shows it is still there.
  if (ForwardRefusal(log_.NewLines(check_mark_))) return CheckResult(LinkCheck::kAlive);
  if (now >= *check_by_) return CheckResult(LinkCheck::kDead);
  return {};
}

TunnelActions TunnelMachine::CheckResult(LinkCheck found) {
  check_by_.reset();
  check_connect_due_ = false;
  TunnelAction result{TunnelAction::Kind::kCheckResult};
  result.check = found;
  if (found == LinkCheck::kDead) {
    // plink still runs, but its last lines are all that can say why the link died.
    result.outcome.state = State::kClosed;
    result.outcome.output = log_.text();
  }
  return {std::move(result)};
}

}  // namespace kestrune
