// What plink's two output streams say: its own lines apart from the SSH host's text, and its
// prompts.
#include "sshtool/plink_output.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/text.h"

namespace kestrune {

namespace {

// Event-log lines whose rest is the SSH host's text, each as plink begins the line.
constexpr std::array kHostTextAfter = {
    std::string_view("Remote version:"),
    std::string_view("Remote debug message:"),
};
// plink's line for a forward the host refused; the host's reason follows.
constexpr std::string_view kRefusedByRemote = "Forwarded connection refused by remote";
// plink's fatal error for a disconnect: the host's text follows, raw, on the next lines.
constexpr std::string_view kDisconnect = "Remote side sent disconnect message";

// The questions plink asks on its standard error, each as it begins its own line.
constexpr std::array kQuestions = {
    std::string_view("Store key in cache? (y/n"),
    std::string_view("Update cached key? (y/n"),
    std::string_view("Continue with connection? (y/n"),
};

// What is plink's own of one line (no line end in it); nullopt when nothing is.
std::optional<std::string> OwnPart(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.starts_with("| ") || line == "|") return std::nullopt;
  for (std::string_view marker : kHostTextAfter) {
    if (line.starts_with(marker)) return std::string(marker);
  }
  if (line.starts_with(kRefusedByRemote)) {
    std::string_view reason = line.substr(kRefusedByRemote.size());
    if (reason.starts_with(": ")) reason.remove_prefix(2);
    std::string own(kRefusedByRemote);
    if (!reason.empty()) own += ": " + ShownText(reason);
    return own;
  }
  const std::size_t disconnect = line.find(kDisconnect);
  if (disconnect != std::string_view::npos) {
    return std::string(line.substr(0, disconnect + kDisconnect.size()));
  }
  return std::string(line);
}

}  // namespace

void PlinkLog::Append(std::string_view piece) {
  for (;;) {
    const std::size_t end = piece.find('\n');
    const std::string_view part = piece.substr(0, end);
    if (!open_overlong_) {
      if (open_.size() + part.size() > limit_) {
        // A line longer than all that is kept is nobody's log line.
        open_overlong_ = true;
        open_.clear();
      } else {
        open_.append(part);
      }
    }
    if (end == std::string_view::npos) return;
    if (!open_overlong_) Take(open_);
    open_.clear();
    open_overlong_ = false;
    piece.remove_prefix(end + 1);
  }
}

void PlinkLog::Take(std::string_view line) {
  if (host_text_to_end_) return;
  const std::optional<std::string> own = OwnPart(line);
  if (!own) return;
  if (own->ends_with(kDisconnect)) host_text_to_end_ = true;
  lines_ += *own;
  lines_ += '\n';
  if (lines_.size() > limit_) {
    // Whole lines go from the front, so every kept line still begins where plink began it.
    const std::size_t cut = lines_.find('\n', lines_.size() - limit_ - 1);
    const std::size_t dropped = cut == std::string::npos ? lines_.size() : cut + 1;
    lines_.erase(0, dropped);
    dropped_ += dropped;
  }
}

std::string PlinkLog::open_line() const {
  if (host_text_to_end_ || open_overlong_) return "";
  return OwnPart(open_).value_or("");
}

std::string_view PlinkLog::NewLines(std::size_t& mark) const {
  const std::size_t from = mark > dropped_ ? mark - dropped_ : 0;
  mark = dropped_ + lines_.size();
  return std::string_view(lines_).substr(std::min(from, lines_.size()));
}

std::string PassphrasePrompt(std::string_view comment) {
  return "Passphrase for key \"" + std::string(comment) + "\": ";
}

PromptAnswer NextPromptAnswer(std::string_view prompts, const PlinkLog& log,
                              std::string_view comment, int typed, int forms) {
  const std::string open = log.open_line();
  for (std::string_view question : kQuestions) {
    if (open.starts_with(question)) return PromptAnswer::kRefuse;
  }
  // What plink has printed if it asked `typed` times and got an answer each time, then asked
  // once more: the only text at which typing is right.
  const std::string prompt = PassphrasePrompt(comment);
  std::string expected;
  for (int i = 0; i < typed; ++i) expected += prompt + "\r\n";
  expected += prompt;
  if (prompts == expected) return typed < forms ? PromptAnswer::kType : PromptAnswer::kRefuse;
  return expected.starts_with(prompts) ? PromptAnswer::kWait : PromptAnswer::kRefuse;
}

PromptsSeen JudgePrompts(std::string_view prompts, std::string_view comment) {
  const std::string answered = PassphrasePrompt(comment) + "\r\n";
  int asked = 0;
  while (prompts.size() >= answered.size() && prompts.starts_with(answered)) {
    prompts.remove_prefix(answered.size());
    ++asked;
  }
  if (!prompts.empty()) {
    // What is left may be one more prompt, whole or still coming.
    if (!answered.starts_with(prompts)) return PromptsSeen::kSomethingElse;
    ++asked;
  }
  return asked > 1 ? PromptsSeen::kPassphraseAgain : PromptsSeen::kNone;
}

}  // namespace kestrune
