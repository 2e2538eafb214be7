// Conversion between the core's UTF-8 text and the UTF-16 the Win32 API speaks.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::win32 {

// Both leave no copy of the text behind but their result, which the caller wipes when it held a
// password (WipeString).
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace kestrune::win32
