// The system's error texts as the program shows them: the error's number first, as PuTTY does.
#include "platform/win32/errors.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace kestrune::win32 {
namespace {

using ::testing::EndsWith;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

TEST(SystemMessageTest, TheNumberLeadsTheSystemsOwnText) {
  struct Case {
    unsigned long error;
    const char* number;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, "Error 2: "},
      {ERROR_ACCESS_DENIED, "Error 5: "},
  };
  for (const Case& c : cases) {
    const std::string message = SystemMessage(c.error);
    EXPECT_THAT(message, StartsWith(c.number));
    // The system's text follows, without the line end FormatMessage puts after it.
    EXPECT_GT(message.size(), std::string(c.number).size() + 1) << message;
    EXPECT_THAT(message, Not(EndsWith("\n")));
    EXPECT_THAT(message, Not(EndsWith("\r")));
    EXPECT_THAT(message, Not(EndsWith(" ")));
  }
}

TEST(SystemMessageTest, AnErrorWithoutASystemTextStillGivesItsNumber) {
  struct Case {
    unsigned long error;
    const char* pattern;
  } cases[] = {
      // The customer bit: no system message table holds such a code.
      {0x20001267, "Error 536875623: \\(unable to format: FormatMessage returned \\d+\\)"},
      // Above INT_MAX the number is shown signed, as PuTTY's %d of an int shows it.
      {0xE0001267, "Error -536866201: \\(unable to format: FormatMessage returned \\d+\\)"},
  };
  for (const Case& c : cases) EXPECT_THAT(SystemMessage(c.error), MatchesRegex(c.pattern));
}

}  // namespace
}  // namespace kestrune::win32
