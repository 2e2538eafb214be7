// What plink's two output streams say: its own lines apart from the SSH host's text, and its
// prompts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune {

// How much of plink's own log a watcher keeps while the tunnel comes up and while it runs: its
// last lines are what explain an end.
inline constexpr std::size_t kPlinkLogLimit = 64 * 1024;

// plink's standard error as it arrives: its event log (-v), its messages and its questions, mixed
// with text that the SSH host controls. Keeps plink's own lines only, so that nothing the host
// sends can pass for a cause or a state:
// - lines that begin with "| " (a banner, which plink prefixes so);
// - the text after "Remote version:", "Remote debug message:" and "refused by remote:" (the
//   last is kept as a reason to show, without control characters and cut short);
// - everything from the line after "Remote side sent disconnect message" on: plink prints the
//   host's text raw there, line feeds and all, and ends.
// Of those lines it keeps the last `limit` bytes, whole lines only.
class PlinkLog {
 public:
  explicit PlinkLog(std::size_t limit = kPlinkLogLimit) : limit_(limit) {}

  void Append(std::string_view piece);

  // plink's own complete lines, each ended by "\n".
  const std::string& lines() const { return lines_; }
  // The line plink is still writing, where its questions wait for an answer; "" when that line
  // is not plink's own.
  std::string open_line() const;
  // All of plink's own text so far: its lines and the line it is still writing.
  std::string text() const { return lines_ + open_line(); }
  // The complete lines kept since `mark` (0 at first), which moves on past them: a watcher reads
  // each line once, as it arrives.
  std::string_view NewLines(std::size_t& mark) const;

 private:
  // One complete line, without its end: keeps what is plink's own of it.
  void Take(std::string_view line);

  std::size_t limit_;
  std::string lines_;
  std::size_t dropped_ = 0;     // bytes of lines_ dropped from its front so far
  std::string open_;            // the unended last line, as received (bounded)
  bool open_overlong_ = false;  // the unended line outgrew the limit: not plink's
  bool host_text_to_end_ = false;
};

// The prompt plink prints on its standard output for a key's passphrase: `comment` is the key
// file's Comment line, as plink prints it.
std::string PassphrasePrompt(std::string_view comment);

// What to do with plink's standard input while it logs in with a key that has a passphrase.
enum class PromptAnswer {
  kWait,    // plink is still on its way to a prompt; nothing to do yet
  kType,    // plink waits at its own passphrase prompt: type the next form of the passphrase
  kRefuse,  // anything else: end its input at once, which plink takes as "abandon"
};

// Judges plink's standard output `prompts` (all of it so far; with -legacy-stdio-prompts and -N
// it carries nothing but the login prompts) and its log. Types only when `prompts` is exactly
// `typed` answered passphrase prompts followed by one more, and then only while there is a form
// left (`typed` < `forms`). Refuses at any other prompt text, and at a question in plink's log (a
// host key to store, a weak algorithm to accept).
//
// plink asks for the passphrase again only after "Wrong passphrase", but that line cannot be
// waited for: plink's standard error goes out through a writer that only its main loop feeds,
// and the main loop waits at the prompt. Its own prompt, a second time on standard output, where
// nothing but plink writes, is the proof.
PromptAnswer NextPromptAnswer(std::string_view prompts, const PlinkLog& log,
                              std::string_view comment, int typed, int forms);

// What plink asked on its standard output, as it stands after the login.
enum class PromptsSeen {
  kNone,             // nothing, or one passphrase prompt
  kPassphraseAgain,  // the passphrase prompt more than once: an answer was wrong
  kSomethingElse,    // a prompt that is not the key's passphrase: a password, a code, a name
};
PromptsSeen JudgePrompts(std::string_view prompts, std::string_view comment);

}  // namespace kestrune
