// Command-line quoting, the tunnel's fixed values and the failure messages built from plink's
// output.
#include <gtest/gtest.h>

#include "app/failure.h"
#include "sshtool/command_line.h"
#include "sshtool/plink.h"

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

TEST(TunnelValuesTest, ForwardAndBrowserAddress) {
  EXPECT_EQ(ForwardSpecification(), "9999:192.168.42.2:80");
  EXPECT_EQ(BrowserAddress(), "http://127.0.0.1:9999");
  EXPECT_EQ(Destination({"", "", "x"}), "@");
}

TEST(DescribeTunnelFailureTest, NamesTheCauseFromWhatPlinkPrinted) {
  using State = TunnelOutcome::State;
  struct Case {
    State state;
    int exit_code;
    const char* output;
    const char* message;
  } cases[] = {
      {State::kExited, 1,
       "The host key is not cached for this server:\r\n  127.0.0.1 (port 22)\r\n...\r\n"
       "Connection abandoned.\r\nCannot confirm a host key in batch mode\r\n",
       "The SSH host's key is not registered yet: press Register Host first."},
      {State::kExited, 1, "Using username \"pi\".\nConfigured password was not accepted\n",
       "The SSH host did not accept the user name or password."},
      {State::kExited, 1, "FATAL ERROR: Network error: Connection refused\r\n",
       "The SSH host refused the connection: check the IP address, and that SSH runs there."},
      {State::kExited, 1, "FATAL ERROR: Remote side unexpectedly closed network connection\n",
       "The SSH host closed the connection."},
      {State::kExited, 1, "FATAL ERROR: Network error: Connection timed out\n",
       "The SSH host could not be reached: the connection timed out."},
      {State::kExited, 1, "FATAL ERROR: Host does not exist\n",
       "The SSH host's address could not be found."},
      {State::kExited, 1, "\r\nsomething new went wrong\r\n\r\n  \r\n",
       "The tunnel could not be opened: something new went wrong"},
      {State::kExited, 3, "", "The SSH tool ended without a message (exit code 3)."},
      {State::kTimedOut, 0, "Using username \"pi\".\n",
       "The tunnel did not come up within 30 seconds."},
  };
  for (const Case& c : cases) {
    TunnelOutcome outcome;
    outcome.state = c.state;
    outcome.exit_code = c.exit_code;
    outcome.output = c.output;
    EXPECT_EQ(DescribeTunnelFailure(outcome), c.message) << c.output;
  }
}

}  // namespace
}  // namespace kestrune
