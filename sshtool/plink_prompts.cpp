// plink's prompts on its standard output: when the key's passphrase may be typed, and what was
// asked once the login is over.
#include "sshtool/plink_prompts.h"

#include <array>

namespace kestrune {

namespace {

// The questions plink asks on its standard error, each as it begins its own line.
constexpr std::array kQuestions = {
    std::string_view("Store key in cache? (y/n"),
    std::string_view("Update cached key? (y/n"),
    std::string_view("Continue with connection? (y/n"),
};

}  // namespace

std::string PassphrasePrompt(std::string_view comment) {
  return "Passphrase for key \"" + std::string(comment) + "\": ";
}

PromptAnswer NextPromptAnswer(std::string_view prompts, const PlinkLog& log,
                              std::string_view comment, int typed, int forms) {
  const std::string open = log.open_line();
  for (std::string_view question : kQuestions) {
    if (open.starts_with(question)) return PromptAnswer::kRefuse;
  }
  // What plink has printed if it asked `typed` times and got an answer each time, then asked
  // once more: the only text at which typing is right.
  const std::string prompt = PassphrasePrompt(comment);
  std::string expected;
  for (int i = 0; i < typed; ++i) expected += prompt + "\r\n";
  expected += prompt;
  if (prompts == expected) return typed < forms ? PromptAnswer::kType : PromptAnswer::kRefuse;
  return expected.starts_with(prompts) ? PromptAnswer::kWait : PromptAnswer::kRefuse;
}

PromptsSeen JudgePrompts(std::string_view prompts, std::string_view comment) {
  const std::string answered = PassphrasePrompt(comment) + "\r\n";
  int asked = 0;
  while (prompts.size() >= answered.size() && prompts.starts_with(answered)) {
    prompts.remove_prefix(answered.size());
    ++asked;
  }
  if (!prompts.empty()) {
    // What is left may be one more prompt, whole or still coming.
    if (!answered.starts_with(prompts)) return PromptsSeen::kSomethingElse;
    ++asked;
  }
  return asked > 1 ? PromptsSeen::kPassphraseAgain : PromptsSeen::kNone;
}

}  // namespace kestrune
