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
    std::string line;
    line.reserve(passphrase_.size() + 1);  // no reallocation may leave a copy behind
    line = passphrase_.view();
    line += '\n';
    // plink reads its prompts' answers as bytes: the passphrase goes as typed, in UTF-8.
    DWORD written = 0;
    for (size_t sent = 0; sent < line.size(); sent += written) {
      // A failed write means plink has gone; its output says why.
      if (!::WriteFile(input_.get(), line.data() + sent, static_cast<DWORD>(line.size() - sent),
                       &written, nullptr) ||
          written == 0) {
        break;
      }
    }
    WipeString(line);
  }
  passphrase_.Wipe();
  input_.reset();
}

}  // namespace kestrune::win32
