// Windows errors as the program reports them: the system's text for an error code.
#include "platform/win32/errors.h"

#include "platform/win32/handles.h"
#include "platform/win32/utf.h"

namespace kestrune::win32 {

std::string SystemMessage(unsigned long error) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  unique_hlocal owner(buffer);
  if (length == 0) return "System error " + std::to_string(error) + ".";
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  return Narrow(text);
}

}  // namespace kestrune::win32
