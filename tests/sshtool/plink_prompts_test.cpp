// plink's prompts: when the passphrase may be typed, and what was asked once the login is over.
#include "sshtool/plink_prompts.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune {
namespace {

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

}  // namespace
}  // namespace kestrune
