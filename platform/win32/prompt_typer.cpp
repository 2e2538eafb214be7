// Types a key's passphrase at plink's own prompt, and ends plink's input at anything else.
#include "platform/win32/prompt_typer.h"

#include <windows.h>

namespace kestrune::win32 {

std::vector<Secret> PassphraseForms(const Secret& utf8) {
  std::vector<Secret> forms;
  const std::string_view bytes = utf8.view();
  const int size = static_cast<int>(bytes.size());
  std::wstring wide;
  const int units =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (units > 0) {
    wide.resize(static_cast<size_t>(units));
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), units);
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
    WipeBytes(wide.data(), wide.size() * sizeof(wchar_t));
  }
  forms.emplace_back(std::string(bytes));
  return forms;
}

PromptTyper::PromptTyper(unique_handle input, unique_handle unread, std::vector<Secret> forms,
                         std::string comment)
    : input_(std::move(input)),
      unread_(std::move(unread)),
      forms_(std::move(forms)),
      comment_(std::move(comment)) {}

PromptTyper::Verdict PromptTyper::Answer(std::string_view prompts, const PlinkLog& log) {
  if (read_by_) {
    DWORD waiting = 0;
    // A pipe that cannot be asked counts as unread: the bytes may still be in it. Our write end
    // is open until End(), so the pipe can be asked.
    if (::PeekNamedPipe(unread_.get(), nullptr, 0, nullptr, &waiting, nullptr) && waiting == 0) {
      read_by_.reset();
    } else if (read_by_->Passed()) {
      End();
      read_by_.reset();
      return Verdict::kLeftUnread;
    }
  }
  if (!input_) return Verdict::kFine;
  const PromptAnswer answer =
      NextPromptAnswer(prompts, log, comment_, typed_, static_cast<int>(forms_.size()));
  if (answer == PromptAnswer::kWait) return Verdict::kFine;
  if (answer == PromptAnswer::kRefuse) {
    End();
    return Verdict::kFine;
  }
  // plink reads its prompts' answers as bytes, up to the newline.
  Secret& form = forms_[static_cast<size_t>(typed_)];
  const Secret line = form.Line();
  form.Wipe();
  ++typed_;
  const std::string_view bytes = line.view();
  if (bytes.size() > kPromptInputRoom) {
    // It would not fit into the pipe at once; plink would take a part as the answer.
    End();
    return Verdict::kFine;
  }
  DWORD written = 0;
  for (size_t sent = 0; sent < bytes.size(); sent += written) {
    // A failed write means plink has gone; its output says why.
    if (!::WriteFile(input_.get(), bytes.data() + sent, static_cast<DWORD>(bytes.size() - sent),
                     &written, nullptr) ||
        written == 0) {
      End();
      return Verdict::kFine;
    }
  }
  // The input stays open, so that the check above can ask the pipe; a further prompt is refused
  // (NextPromptAnswer) and ends it.
  read_by_.emplace(kReadWait);
  return Verdict::kFine;
}

void PromptTyper::End() {
  for (Secret& form : forms_) form.Wipe();
  input_.reset();
}

}  // namespace kestrune::win32
