// Windows command-line quoting: turns an argument list into the one string CreateProcess takes.
#include "sshtool/command_line.h"

#include "app/failure.h"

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

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    units += byte >= 0xF0 ? 2 : 1;        // four-byte sequences need a surrogate pair
  }
  return units;
}

std::string BuildCommandLine(std::string_view program, const std::vector<std::string>& arguments) {
  std::string line = QuoteArgument(program);
  for (const std::string& argument : arguments) {
    line += ' ';
    line += QuoteArgument(argument);
  }
  const std::size_t length = Utf16Length(line);
  if (length > kMaxCommandLine) {
    throw Failure("The command line would be " + std::to_string(length) +
                  " characters long; Windows accepts at most " + std::to_string(kMaxCommandLine) +
                  ". Please use shorter values.");
  }
  return line;
}

}  // namespace kestrune
