// plink's event log: its own lines apart from the SSH host's text, and what they say about the
// forward.
#include "sshtool/plink_output.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/text.h"

namespace kestrune {

namespace {

// Event-log lines whose rest is the SSH host's text, each as plink begins the line.
constexpr std::array kHostTextAfter = {
    std::string_view("Remote version:"),
    std::string_view("Remote debug message:"),
};
// Event-log lines whose fixed part plink writes first, with text the SSH host chose after it.
constexpr std::array kHostChosenAfter = {
    std::pair{std::string_view("Received X11 connect request from "),
              std::string_view("Received X11 connect request")},
    std::pair{std::string_view("Received remote port "),
              std::string_view("Received remote port open request")},
};
// plink's fatal error for a disconnect: the host's text follows, raw, on the next lines.
constexpr std::string_view kDisconnect = "Remote side sent disconnect message";

// What is plink's own of one line (no line end in it); nullopt when nothing is.
std::optional<std::string> OwnPart(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // A banner's lines, and the rest of one that plink wrapped at its width.
  if (line.starts_with("| ") || line == "|" || line.starts_with("> ") || line == ">") {
    return std::nullopt;
  }
  for (std::string_view marker : kHostTextAfter) {
    if (line.starts_with(marker)) return std::string(marker);
  }
  for (const auto& [start, fixed] : kHostChosenAfter) {
    if (line.starts_with(start)) return std::string(fixed);
  }
  if (line.starts_with(kForwardRefusedMarker)) {
    std::string_view reason = line.substr(kForwardRefusedMarker.size());
    if (reason.starts_with(": ")) reason.remove_prefix(2);
    // The reason code's name is plink's; the host's own words follow in brackets.
    reason = reason.substr(0, reason.find(" ["));
    std::string own(kForwardRefusedMarker);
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

ForwardState FindLocalForward(std::string_view output, unsigned short local_port) {
  const std::string port = std::to_string(local_port);
  ForwardState state = ForwardState::kPending;
  ForEachLine(output, [&](std::string_view line) {
    // "Local port 9999 forwarding to host:80", "Local IPv4 port ...", each with " failed: why"
    // appended when the listener could not be set up; plink begins the line so.
    for (std::string_view prefix : {"Local port ", "Local IPv4 port "}) {
      if (!line.starts_with(prefix)) continue;
      const std::string_view rest = line.substr(prefix.size());
      if (rest.substr(0, port.size() + 15) != port + " forwarding to ") continue;
      state = rest.find(" failed") == std::string_view::npos ? ForwardState::kListening
                                                             : ForwardState::kFailed;
    }
  });
  return state;
}

std::optional<std::string> ForwardRefusal(std::string_view output) {
  std::optional<std::string> reason;
  ForEachLine(output, [&](std::string_view line) {
    if (!line.starts_with(kForwardRefusedMarker)) return;
    std::string_view rest = line.substr(kForwardRefusedMarker.size());
    if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
    reason = Trim(rest);
  });
  return reason;
}

}  // namespace kestrune
