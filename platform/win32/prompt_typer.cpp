// Types a key's passphrase into plink's input when the tunnel's machine says so, and ends it.
#include "platform/win32/prompt_typer.h"

#include <windows.h>

#include <string_view>

#include "platform/win32/utf.h"

namespace kestrune::win32 {

std::vector<Secret> PassphraseForms(const Secret& utf8) {
  std::vector<Secret> forms;
  const std::string_view bytes = utf8.view();
  std::wstring wide = Widen(bytes);
  const int units = static_cast<int>(wide.size());
  BOOL defaulted = FALSE;
  const int length = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), units,
                                           nullptr, 0, nullptr, &defaulted);
  if (length > 0 && !defaulted) {
    std::string ansi(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), units, ansi.data(), length,
                          nullptr, &defaulted);
    if (!defaulted && ansi != bytes) forms.emplace_back(std::move(ansi));
    WipeString(ansi);
  }
  WipeString(wide);
  forms.emplace_back(std::string(bytes));
  return forms;
}

PromptTyper::PromptTyper(unique_handle input, unique_handle unread, std::vector<Secret> forms)
    : input_(std::move(input)), unread_(std::move(unread)), forms_(std::move(forms)) {}

bool PromptTyper::Unread() const {
  DWORD waiting = 0;
  // Our write end is open until End(), so the pipe can be asked until then.
  return !::PeekNamedPipe(unread_.get(), nullptr, 0, nullptr, &waiting, nullptr) || waiting > 0;
}

bool PromptTyper::Type(int form) {
  if (!input_ || form < 0 || form >= forms()) return false;
  // plink reads its prompts' answers as bytes, up to the newline.
  Secret& typed = forms_[static_cast<size_t>(form)];
  const Secret line = typed.Line();
  typed.Wipe();
  const std::string_view bytes = line.view();
  if (bytes.size() > kPromptInputRoom) {
    // It would not fit into the pipe at once; plink would take a part as the answer.
    End();
    return false;
  }
  DWORD written = 0;
  for (size_t sent = 0; sent < bytes.size(); sent += written) {
    // A failed write means plink has gone; its output says why.
    if (!::WriteFile(input_.get(), bytes.data() + sent, static_cast<DWORD>(bytes.size() - sent),
                     &written, nullptr) ||
        written == 0) {
      End();
      return false;
    }
  }
  return true;
}

void PromptTyper::End() {
  for (Secret& form : forms_) form.Wipe();
  input_.reset();
}

}  // namespace kestrune::win32
