// Answers plink's questions through its standard input: the key's passphrase once, "no" to all
// else.
#include "platform/win32/prompt_typer.h"

#include <string>

#include "sshtool/login.h"

namespace kestrune::win32 {

PromptTyper::PromptTyper(unique_handle input, Secret passphrase)
    : input_(std::move(input)), passphrase_(std::move(passphrase)) {}

void PromptTyper::Consider(std::string_view output) {
  if (!input_) return;
  const PromptAnswer answer = NextPromptAnswer(output);
  if (answer == PromptAnswer::kNone) return;
  if (answer == PromptAnswer::kPassphrase) {
    // plink reads its prompts' answers as bytes: the passphrase goes as typed, in UTF-8.
    const Secret line = passphrase_.Line();
    const std::string_view bytes = line.view();
    DWORD written = 0;
    for (size_t sent = 0; sent < bytes.size(); sent += written) {
      // A failed write means plink has gone; its output says why.
      if (!::WriteFile(input_.get(), bytes.data() + sent, static_cast<DWORD>(bytes.size() - sent),
                       &written, nullptr) ||
          written == 0) {
        break;
      }
    }
  }
  passphrase_.Wipe();
  input_.reset();
}

}  // namespace kestrune::win32
