// Conversion between the core's UTF-8 text and the UTF-16 the Win32 API speaks.
#include "platform/win32/utf.h"

#include <windows.h>

#include "base/secret.h"
#include "base/utf.h"
#include "platform/win32/handles.h"

namespace kestrune::win32 {

// wchar_t is a UTF-16 code unit on Windows, so the core's codec serves the Win32 API directly.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring Widen(std::string_view utf8) {
  std::u16string units = Utf8ToUtf16(utf8);
  std::wstring wide(units.begin(), units.end());
  // The text may be a password: the intermediate copy goes as its owner would.
  WipeString(units);
  return wide;
}

std::string Narrow(std::wstring_view utf16) {
  return Utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

}  // namespace kestrune::win32
