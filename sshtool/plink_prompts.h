// plink's prompts on its standard output: when the key's passphrase may be typed, and what was
// asked once the login is over.
#pragma once

#include <string>
#include <string_view>

#include "sshtool/plink_output.h"

namespace kestrune {

// The prompt plink prints on its standard output for a key's passphrase: `comment` is the key
// file's Comment line, as plink prints it.
std::string PassphrasePrompt(std::string_view comment);

// What to do with plink's standard input while it logs in with a key that has a passphrase.
enum class PromptAnswer {
  kWait,    // plink is still on its way to a prompt; nothing to do yet
  kType,    // plink waits at its own passphrase prompt: type the next form of the passphrase
  kRefuse,  // anything else: end its input at once, which plink takes as "abandon"
};

// Judges plink's standard output `prompts` (all of it so far; with -legacy-stdio-prompts and -N
// it carries nothing but the login prompts) and its log. Types only when `prompts` is exactly
// `typed` answered passphrase prompts followed by one more, and then only while there is a form
// left (`typed` < `forms`). Refuses at any other prompt text, and at a question in plink's log (a
// host key to store, a weak algorithm to accept).
//
// plink asks for the passphrase again only after "Wrong passphrase", but that line cannot be
// waited for: plink's standard error goes out through a writer that only its main loop feeds,
// and the main loop waits at the prompt. Its own prompt, a second time on standard output, where
// nothing but plink writes, is the proof.
PromptAnswer NextPromptAnswer(std::string_view prompts, const PlinkLog& log,
                              std::string_view comment, int typed, int forms);

// What plink asked on its standard output, as it stands after the login.
enum class PromptsSeen {
  kNone,             // nothing, or one passphrase prompt
  kPassphraseAgain,  // the passphrase prompt more than once: an answer was wrong
  kSomethingElse,    // a prompt that is not the key's passphrase: a password, a code, a name
};
PromptsSeen JudgePrompts(std::string_view prompts, std::string_view comment);

}  // namespace kestrune
