// plink's two output streams: when the passphrase may be typed, and that the SSH host's text never
// passes for plink's own lines.
#include "sshtool/plink_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sshtool/plink.h"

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

TEST(NextPromptAnswerTest, TypesOnlyWhenStandardOutputIsExactlyPlinksPrompt) {
  const std::string events = "Looking up host \"h\"\r\nAuthenticating with public key \"k\"\r\n";
  const std::string wrong = events + "Wrong passphrase\r\n";
  struct Case {
    const char* why;
    std::string prompts;  // plink's standard output so far
    std::string log;      // its standard error so far
    int typed;
    int forms;
    PromptAnswer answer;
  } cases[] = {
      {"nothing yet", "", events, 0, 2, PromptAnswer::kWait},
      {"the prompt is still coming", "Passphrase for key \"my", events, 0, 2, PromptAnswer::kWait},
      {"plink's prompt", kPrompt, events, 0, 2, PromptAnswer::kType},
      {"plink's prompt, its log still empty", kPrompt, "", 0, 1, PromptAnswer::kType},
      // The host's text on standard error, each way it reaches it, imitating the prompt.
      {"a banner", "", "| " + kPrompt, 0, 2, PromptAnswer::kWait},
      {"a version string", "", "Remote version: SSH-2.0-x " + kPrompt, 0, 2, PromptAnswer::kWait},
      {"a debug message", "", "Remote debug message: " + kPrompt, 0, 2, PromptAnswer::kWait},
      // Anything else on standard output is a prompt of someone else's asking.
      {"a password prompt", "kestkey@h's password: ", events, 0, 2, PromptAnswer::kRefuse},
      {"a user name prompt", "login as: ", "", 0, 2, PromptAnswer::kRefuse},
      {"keyboard-interactive text imitating the prompt", "| " + kPrompt, events, 0, 2,
       PromptAnswer::kRefuse},
      {"another key's prompt", "Passphrase for key \"other\": ", events, 0, 2,
       PromptAnswer::kRefuse},
      {"the prompt with more after it", kPrompt + "x", events, 0, 2, PromptAnswer::kRefuse},
      {"a comment that only starts like ours", "Passphrase for key \"my key2\": ", events, 0, 2,
       PromptAnswer::kRefuse},
      // After one answer: plink ends the line, says why and asks once more.
      {"typed, line not ended yet", kPrompt, events, 1, 2, PromptAnswer::kWait},
      {"typed, waiting for the verdict", kPrompt + "\r\n", events, 1, 2, PromptAnswer::kWait},
      {"asked again after a wrong one", kPrompt + "\r\n" + kPrompt, wrong, 1, 2,
       PromptAnswer::kType},
      // plink's "Wrong passphrase" waits behind the prompt: the second prompt is the proof.
      {"asked again, its reason not here yet", kPrompt + "\r\n" + kPrompt, events, 1, 2,
       PromptAnswer::kType},
      {"asked again, the prompt text also in a banner", kPrompt + "\r\n" + kPrompt,
       events + "| " + kPrompt + "\r\n", 1, 2, PromptAnswer::kType},
      {"a banner's second prompt, plink's first", kPrompt, events + "| " + kPrompt + "\r\n", 1, 2,
       PromptAnswer::kWait},
      {"asked again with no form left", kPrompt + "\r\n" + kPrompt, wrong, 1, 1,
       PromptAnswer::kRefuse},
      {"asked a third time", kPrompt + "\r\n" + kPrompt + "\r\n" + kPrompt, wrong, 2, 2,
       PromptAnswer::kRefuse},
      {"after the key, a password", kPrompt + "\r\nkestkey@h's password: ", events, 1, 2,
       PromptAnswer::kRefuse},
      // plink's own questions on standard error: answering them is never the passphrase's job.
      {"a host key to store", "",
       "The host key is not cached for this server:\r\n  h (port 22)\r\n"
       "Store key in cache? (y/n, Return cancels connection, i for more info) ",
       0, 2, PromptAnswer::kRefuse},
      {"a changed host key", "",
       "Update cached key? (y/n, Return cancels connection, i for more "
       "info) ",
       0, 2, PromptAnswer::kRefuse},
      {"a weak algorithm", kPrompt, "Continue with connection? (y/n) ", 0, 2,
       PromptAnswer::kRefuse},
      {"a question only in a banner", "", "| Store key in cache? (y/n, Return ", 0, 2,
       PromptAnswer::kWait},
      {"a question inside the version", "", "Remote version: Store key in cache? (y/n", 0, 2,
       PromptAnswer::kWait},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextPromptAnswer(c.prompts, LogOf(c.log), kComment, c.typed, c.forms), c.answer)
        << c.why;
  }
}

TEST(JudgePromptsTest, TellsAWrongPassphraseFromAnotherKindOfPrompt) {
  struct Case {
    std::string prompts;
    PromptsSeen seen;
  } cases[] = {
      {"", PromptsSeen::kNone},
      {kPrompt, PromptsSeen::kNone},
      {kPrompt + "\r\n", PromptsSeen::kNone},
      {kPrompt + "\r\n" + kPrompt, PromptsSeen::kPassphraseAgain},
      {kPrompt + "\r\n" + kPrompt + "\r\n", PromptsSeen::kPassphraseAgain},
      {"kestkey@h's password: ", PromptsSeen::kSomethingElse},
      {kPrompt + "\r\nkestkey@h's password: \r\n", PromptsSeen::kSomethingElse},
      {"| Enter the code\r\nCode: ", PromptsSeen::kSomethingElse},
  };
  for (const Case& c : cases) EXPECT_EQ(JudgePrompts(c.prompts, kComment), c.seen) << c.prompts;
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

}  // namespace
}  // namespace kestrune
