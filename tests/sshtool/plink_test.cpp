// Command-line quoting, the tunnel's fixed values and the failure messages built from plink's
// output.
#include <gtest/gtest.h>

#include <optional>

#include "base/failure.h"
#include "sshtool/command_line.h"
#include "sshtool/plink.h"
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

TEST(TunnelValuesTest, ForwardAndBrowserAddress) {
  EXPECT_EQ(LocalForwardArgument(DefaultTarget()), "9999:192.168.42.2:80");
  EXPECT_EQ(BrowserAddress(DefaultTarget()), "http://127.0.0.1:9999");
  const TunnelTarget v6{"fd00::2", 8080, "https", 19999};
  EXPECT_EQ(LocalForwardArgument(v6), "19999:[fd00::2]:8080");
  EXPECT_EQ(BrowserAddress(v6), "https://127.0.0.1:19999");
}

// What plink 0.83 printed under Wine, in batch mode, when the host presented another key than
// the one cached: the whole warning, then the same last line as for an unknown key.
constexpr char kChangedKeyOutput[] =
    "WARNING - POTENTIAL SECURITY BREACH!\n"
    "The host key does not match the one Plink has cached for\n"
    "this server:\n"
    "  127.0.0.1 (port 2299)\n"
    "This means that either the server administrator has changed\n"
    "the host key, or you have actually connected to another\n"
    "computer pretending to be the server.\n"
    "The new ssh-ed25519 key fingerprint is:\n"
    "  ssh-ed25519 255 SHA256:HnS2LbRr0lBFYhVbrPJkxK8DmjP4Gy30bwg2JZeyyXc\n"
    "Connection abandoned.\n"
    "FATAL ERROR: Cannot confirm a host key in batch mode\r\n";

TEST(DescribeTunnelFailureTest, NamesTheCauseFromWhatPlinkPrinted) {
  using State = TunnelOutcome::State;
  struct Case {
    State state;
    int exit_code;
    const char* output;
    const char* message;
  } cases[] = {
      {State::kExited, 1, kChangedKeyOutput,
       "The SSH host's key has changed since it was registered. If the change is expected, press "
       "Register Host to accept the new key."},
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
      // plink's last line is shown as it stands, without what could steer the box.
      {State::kExited, 1, "odd \x1b[31mred\xe2\x80\xae\tend\r\n",
       "The tunnel could not be opened: odd [31mredend"},
      {State::kExited, 3, "", "The SSH tool ended without a message (exit code 3)."},
      {State::kTimedOut, 0, "Using username \"pi\".\n",
       "The tunnel did not come up within 30 seconds."},
      // A refused forward quotes the SSH host's words; they are not the tool's own failure.
      {State::kClosed, 1,
       "Forwarded connection refused by remote: Connect failed [Connection refused]\r\n"
       "FATAL ERROR: Remote side unexpectedly closed network connection\r\n",
       "The tunnel to the NAS has closed. The SSH host closed the connection. Press Connect to "
       "open it again."},
      {State::kClosed, 0, "Access granted\r\nServer sent disconnect: bye\r\n",
       "The tunnel to the NAS has closed. The SSH tool said: Server sent disconnect: bye Press "
       "Connect to open it again."},
      {State::kClosed, 2, "",
       "The tunnel to the NAS has closed. The SSH tool ended with exit "
       "code 2. Press Connect to open it again."},
      {State::kNasUnreachable, 0, "Local port 9999 forwarding to 192.168.42.2:80\r\n",
       "The SSH host could not reach the NAS at 192.168.42.2:80: the NAS did not answer. The "
       "tunnel stays open; press Connect to try again."},
  };
  for (const Case& c : cases) {
    TunnelOutcome outcome;
    outcome.state = c.state;
    outcome.exit_code = c.exit_code;
    outcome.output = c.output;
    EXPECT_EQ(DescribeTunnelFailure(outcome, DefaultTarget(), Login{}, "K.ini"), c.message)
        << c.output;
  }
  TunnelOutcome taken{State::kPortTaken, 0, ""};
  EXPECT_EQ(DescribeTunnelFailure(taken, TunnelTarget{"nas", 80, "http", 19999}, Login{}, "K.ini"),
            "Another program took local port 19999 while the tunnel was starting, so the browser "
            "was not opened. Close that program and press Connect again.");
  // A redirect out of the tunnel's reach names the settings file the program really reads.
  TunnelOutcome redirected{State::kRedirected, 0, "", "", "http://192.168.42.3:8080/"};
  EXPECT_NE(DescribeTunnelFailure(redirected, DefaultTarget(), Login{}, "tunnel.b.ini")
                .find("settings file (tunnel.b.ini)"),
            std::string::npos);
  EXPECT_EQ(PortInUseMessage(19999), "Local port 19999 is already in use by another program.");
}

TEST(PlinkEventLogTest, TellsWhetherTheForwardListensAndWhyAConnectionWasRefused) {
  struct Case {
    const char* output;
    unsigned short port;
    ForwardState state;
    std::optional<std::string> refusal;
  } cases[] = {
      {"Looking up host \"127.0.0.1\"\r\nAccess granted\r\n", 9999, ForwardState::kPending,
       std::nullopt},
      {"Access granted\r\nLocal port 9999 forwarding to 192.168.42.2:80\r\n", 9999,
       ForwardState::kListening, std::nullopt},
      {"Local port 9999 forwarding to 192.168.42.2:80 failed: Network error: Address already in "
       "use\r\n",
       9999, ForwardState::kFailed, std::nullopt},
      {"Local IPv4 port 19999 forwarding to [fd00::2]:80\n", 19999, ForwardState::kListening,
       std::nullopt},
      // Another port's line says nothing about ours.
      {"Local port 99990 forwarding to x:80\r\nLocal port 999 forwarding to x:80\r\n", 9999,
       ForwardState::kPending, std::nullopt},
      {"Local port 9999 forwarding to 192.168.42.2:80\r\nOpening connection to 192.168.42.2:80\r\n"
       "Forwarded connection refused by remote: Connect failed [open failed]\r\n",
       9999, ForwardState::kListening, "Connect failed [open failed]"},
      {"Forwarded connection refused by remote\r\n", 9999, ForwardState::kPending, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindLocalForward(c.output, c.port), c.state) << c.output;
    EXPECT_EQ(ForwardRefusal(c.output), c.refusal) << c.output;
  }
}

}  // namespace
}  // namespace kestrune
