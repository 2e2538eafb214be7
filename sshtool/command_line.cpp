// Windows command-line quoting: turns an argument list into the one string CreateProcess takes.
#include "sshtool/command_line.h"

#include "base/failure.h"
#include "base/messages.h"
#include "base/utf.h"

namespace kestrune {

std::string QuoteArgument(std::string_view argument) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes mean themselves unless a quote follows; then each must be doubled.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // The closing quote follows the trailing run.
  quoted.append(2 * backslashes, '\\');
  quoted += '"';
  return quoted;
}

std::string BuildCommandLine(std::string_view program, const std::vector<std::string>& arguments) {
  std::string line = QuoteArgument(program);
  for (const std::string& argument : arguments) {
    line += ' ';
    line += QuoteArgument(argument);
  }
  const std::size_t length = Utf16Length(line);
  if (length > kMaxCommandLine) {
    throw Failure(CommandLineTooLongMessage(length, kMaxCommandLine));
  }
  return line;
}

}  // namespace kestrune
