// plink's event log: its own lines apart from the SSH host's text, and what they say about the
// forward.
#pragma once

#include <cstddef>
#include <optional>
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

// plink's line for a forward the SSH host refused; the host's reason follows.
inline constexpr std::string_view kForwardRefusedMarker = "Forwarded connection refused by remote";

// Whether plink's event log (-v) shows the forward from `local_port` set up.
enum class ForwardState { kPending, kListening, kFailed };
ForwardState FindLocalForward(std::string_view output, unsigned short local_port);

// The SSH host's reason when it refused to open the forwarded connection ("" when it gave none);
// nullopt when plink reported no refusal.
std::optional<std::string> ForwardRefusal(std::string_view output);

}  // namespace kestrune
