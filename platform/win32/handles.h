// Owners for Win32 handles, so every handle is released on every path, failures included.
#pragma once

// winsock2.h must come before windows.h, which would otherwise bring in the old winsock.h.
#include <winsock2.h>
#include <windows.h>

#include <utility>

namespace kestrune::win32 {

// `Traits` names the handle type, the value that means "none" and how to release one.
template <typename Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  UniqueHandle() = default;
  explicit UniqueHandle(Handle handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != Traits::Invalid(); }
  Handle release() { return std::exchange(handle_, Traits::Invalid()); }
  void reset(Handle handle = Traits::Invalid()) {
    if (handle_ != Traits::Invalid()) Traits::Close(handle_);
    handle_ = handle;
  }
  // For APIs that hand out a handle through a pointer.
  Handle* put() {
    reset();
    return &handle_;
  }

 private:
  Handle handle_ = Traits::Invalid();
};

struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle handle) { ::CloseHandle(handle); }
};

// CreateFileW and CreateNamedPipeW report failure with INVALID_HANDLE_VALUE, not null.
struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle handle) { ::CloseHandle(handle); }
};

struct LocalMemoryTraits {
  using Handle = HLOCAL;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle memory) { ::LocalFree(memory); }
};

struct FontTraits {
  using Handle = HFONT;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle font) { ::DeleteObject(font); }
};

struct SocketTraits {
  using Handle = SOCKET;
  static Handle Invalid() { return INVALID_SOCKET; }
  static void Close(Handle socket) { ::closesocket(socket); }
};

// A device context from GetDC goes back to the window it came from.
struct WindowDc {
  HWND window = nullptr;
  HDC dc = nullptr;
  bool operator==(const WindowDc&) const = default;
};
struct WindowDcTraits {
  using Handle = WindowDc;
  static Handle Invalid() { return {}; }
  static void Close(Handle handle) { ::ReleaseDC(handle.window, handle.dc); }
};

using unique_handle = UniqueHandle<KernelHandleTraits>;
using unique_socket = UniqueHandle<SocketTraits>;
using unique_window_dc = UniqueHandle<WindowDcTraits>;
using unique_hfile = UniqueHandle<FileHandleTraits>;
using unique_hlocal = UniqueHandle<LocalMemoryTraits>;
using unique_hfont = UniqueHandle<FontTraits>;

// The screen's or a window's device context; empty when GetDC fails.
inline unique_window_dc GetWindowDc(HWND window) {
  const HDC dc = ::GetDC(window);
  return dc != nullptr ? unique_window_dc(WindowDc{window, dc}) : unique_window_dc();
}

// Both handles CreateProcessW hands out, owned from the moment it returns.
struct unique_process_information {
  unique_handle process;
  unique_handle thread;
  DWORD process_id = 0;

  // Takes over what a successful CreateProcessW filled in.
  static unique_process_information Adopt(const PROCESS_INFORMATION& created) {
    unique_process_information owned;
    owned.process.reset(created.hProcess);
    owned.thread.reset(created.hThread);
    owned.process_id = created.dwProcessId;
    return owned;
  }
};

}  // namespace kestrune::win32
