// Windows errors as the program reports them: the system's text, and one way to throw it.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

namespace kestrune::win32 {

// The error's number and the system's own text for it, without the trailing line end, as PuTTY
// reports errors: "Error 5: Access is denied.".
std::string SystemMessage(unsigned long error);

// Throws Error(leading..., text), where text is `prefix` followed by the system's text for the
// thread's last error: ThrowLastError<LaunchError>(), ThrowLastError<OsError>("", stage).
template <typename Error, typename... Leading>
[[noreturn]] void ThrowLastError(std::string_view prefix = {}, Leading&&... leading) {
  const DWORD error = ::GetLastError();
  throw Error(std::forward<Leading>(leading)..., std::string(prefix) + SystemMessage(error));
}

// A function of a system DLL that older Windows versions lack, looked up at run time so that the
// program still starts there; null when the DLL or the function is missing. `Function` is the
// SDK's own declaration, decltype(&::Name), so its type is never written by hand.
template <typename Function>
Function SystemFunction(const wchar_t* module, const char* name) {
  const HMODULE loaded = ::GetModuleHandleW(module);
  if (loaded == nullptr) return nullptr;
  // Through void(*)(): GCC accepts that as a generic function pointer without a warning.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(loaded, name)));
}

}  // namespace kestrune::win32
