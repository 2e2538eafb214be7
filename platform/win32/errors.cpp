// Windows errors as the program reports them: the system's text for an error code.
#include "platform/win32/errors.h"

#include "base/messages.h"
#include "platform/win32/handles.h"
#include "platform/win32/utf.h"

namespace kestrune::win32 {

std::string SystemMessage(unsigned long error) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const DWORD format_error = ::GetLastError();
  unique_hlocal owner(buffer);
  // As PuTTY's win_strerror: the number leads, so that a report in a language nobody here reads
  // still says which error it was. Same format, signed number and fallback text included.
  const int number = static_cast<int>(error);
  if (length == 0) return SystemErrorUnformatted(number, format_error);
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  return SystemErrorMessage(number, Narrow(text));
}

}  // namespace kestrune::win32
