// Windows command-line quoting: turns an argument list into the one string CreateProcess takes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// The longest command line Windows accepts, in UTF-16 code units, without the terminating null.
inline constexpr std::size_t kMaxCommandLine = 32766;

// Wraps one argument in quotes so that the C runtime's parser gives it back unaltered.
std::string QuoteArgument(std::string_view argument);

// The program and its arguments as one command line, each quoted. Throws Failure when the result
// is longer than Windows accepts: a truncated command line would run something else.
std::string BuildCommandLine(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace kestrune
