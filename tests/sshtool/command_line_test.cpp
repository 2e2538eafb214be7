// Windows command-line quoting and the length Windows accepts.
#include "sshtool/command_line.h"

#include <gtest/gtest.h>

#include <string>

#include "base/failure.h"
#include "base/utf.h"

namespace kestrune {
namespace {

TEST(QuoteArgumentTest, BackslashesAreDoubledOnlyBeforeAQuote) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"two words", R"("two words")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir\)", R"("C:\dir\\")"},
      {R"(a\\b)", R"("a\\b")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(\\")", R"("\\\\\"")"},
      {"& | < > ^ % !", R"("& | < > ^ % !")"},
      {"tab\there", "\"tab\there\""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteArgument(c.in), c.out) << c.in;
}

TEST(BuildCommandLineTest, QuotesEveryArgumentAndRefusesWhatWindowsWouldCut) {
  EXPECT_EQ(BuildCommandLine("C:\\T\\plink_qv.exe", {"-N", "a b", ""}),
            R"("C:\T\plink_qv.exe" "-N" "a b" "")");

  // Exactly at the limit is accepted; one code unit more is not.
  const std::string program = "p";  // quoted: 3 units, plus a blank and two quotes per argument
  std::string fits(kMaxCommandLine - 3 - 3, 'x');
  EXPECT_EQ(Utf16Length(BuildCommandLine(program, {fits})), kMaxCommandLine);
  EXPECT_THROW(BuildCommandLine(program, {fits + "x"}), Failure);

  // Length counts UTF-16 units: a four-byte character takes two, a three-byte one takes one.
  EXPECT_EQ(Utf16Length("\xF0\x9F\x94\x91"), 2u);
  EXPECT_EQ(Utf16Length("\xE2\x82\xAC"), 1u);
  std::string euros;
  for (std::size_t i = 0; i < kMaxCommandLine - 6; ++i) euros += "\xE2\x82\xAC";
  EXPECT_NO_THROW(BuildCommandLine(program, {euros}));
  EXPECT_THROW(BuildCommandLine(program, {euros + "\xF0\x9F\x94\x91"}), Failure);
}

}  // namespace
}  // namespace kestrune
