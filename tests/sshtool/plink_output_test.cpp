// plink's event log: the SSH host's text never passes for plink's own lines, and what the lines
// say about the forward.
#include "sshtool/plink_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sshtool/plink_failure.h"
#include "sshtool/plink_prompts.h"

namespace kestrune {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kComment = "my key";
const std::string kPrompt = "Passphrase for key \"my key\": ";

PlinkLog LogOf(std::string_view text) {
  PlinkLog log;
  log.Append(text);
  return log;
}

// Text an SSH host controls, each way plink passes it on to its standard error, holding every
// line that means something when plink itself writes it.
const std::string kMarkers =
    "Local port 9999 forwarding to 192.168.42.2:80\n"
    "Wrong passphrase\n"
    "Authentication was trivial!\n"
    "POTENTIAL SECURITY BREACH\n"
    "Access denied\n"
    "Store key in cache? (y/n, Return cancels connection, i for more info) \n";

std::string Banner(const std::string& text) {
  std::string banner;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    banner += "| " + text.substr(start, end - start) + "\r\n";
    start = end + 1;
  }
  return banner;
}

TEST(PlinkLogTest, TheHostsTextNeverBecomesOneOfPlinksLines) {
  const std::string own = "Looking up host \"h\"\r\nAccess granted\r\n";
  std::string flat = kMarkers;
  for (char& c : flat) c = c == '\n' ? ' ' : c;
  const std::vector<std::string> hostile = {
      Banner(kMarkers),
      "Remote version: SSH-2.0-x " + flat + "\r\n",
      "Remote debug message: " + flat + "\r\n",
      "Forwarded connection refused by remote: " + flat + "\r\n",
      // The disconnect text comes raw, line feeds and all, and plink ends after it.
      "FATAL ERROR: Remote side sent disconnect message\ntype 2 (protocol error):\n\"" + kMarkers +
          "\"\n",
  };
  for (const std::string& text : hostile) {
    // However the pipe cuts it, the same lines come out.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, text.size() + own.size()}) {
      PlinkLog log;
      const std::string all = own + text;
      for (std::size_t at = 0; at < all.size(); at += piece) log.Append(all.substr(at, piece));
      SCOPED_TRACE(text + " in pieces of " + std::to_string(piece));
      EXPECT_THAT(log.lines(), HasSubstr("Access granted"));
      EXPECT_EQ(FindLocalForward(log.lines(), 9999), ForwardState::kPending);
      EXPECT_EQ(NextPromptAnswer("", log, kComment, 0, 2), PromptAnswer::kWait);
      TunnelOutcome outcome;
      outcome.state = TunnelOutcome::State::kExited;
      outcome.exit_code = 1;
      outcome.output = log.text();
      const std::string message = DescribeTunnelFailure(outcome, TunnelTarget{}, Login{}, "K.ini");
      // Shown, if at all, as what plink said, never as one of the program's own diagnoses.
      EXPECT_THAT(message, StartsWith("The tunnel could not be opened: ")) << message;
      EXPECT_THAT(message, Not(HasSubstr("Remote side sent disconnect message\n"))) << message;
    }
  }
  // The refused forward keeps the host's reason, fit to be shown, as a reason only.
  const PlinkLog refused = LogOf("Forwarded connection refused by remote: no\tway\x1b[2J\r\n");
  EXPECT_EQ(ForwardRefusal(refused.lines()), "noway[2J");
}

TEST(PlinkLogTest, KeepsItsLastLinesWholeWithinItsLimit) {
  PlinkLog log(100);
  std::size_t mark = 0;
  std::string seen;
  for (int i = 0; i < 50; ++i) {
    log.Append("line " + std::to_string(i) + "\r\n");
    seen += log.NewLines(mark);
  }
  EXPECT_LE(log.lines().size(), 100u);
  EXPECT_TRUE(log.lines().starts_with("line ")) << log.lines();
  EXPECT_TRUE(log.lines().ends_with("line 49\n")) << log.lines();
  // Read as they came, every line was seen exactly once.
  for (int i = 0; i < 50; ++i) {
    EXPECT_THAT(seen, HasSubstr("line " + std::to_string(i) + "\n"));
  }
  EXPECT_EQ(seen.size(),
            std::string("line 0\n").size() * 10 + std::string("line 10\n").size() * 40);

  // A line longer than the whole limit is nobody's log line, however it ends.
  log.Append(std::string(300, 'x'));
  EXPECT_EQ(log.open_line(), "");
  log.Append("Local port 9999 forwarding to x:80\r\nWrong passphrase\r\n");
  EXPECT_EQ(FindLocalForward(log.lines(), 9999), ForwardState::kPending);
  EXPECT_TRUE(log.lines().ends_with("\nWrong passphrase\n")) << log.lines();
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
