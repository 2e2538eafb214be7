// Owners for Win32 handles that release them on every path, and the operations that belong to them.
#pragma once

// winsock2.h must come before windows.h, which would otherwise bring in the old winsock.h.
#include <winsock2.h>
#include <windows.h>

#include <process.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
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

// An event object with what is done to one. Manual reset: once set, it stays set for every waiter.
class unique_event {
 public:
  // Creates the event, not set. False when the system refuses one; GetLastError then says why.
  [[nodiscard]] bool create() {
    handle_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return static_cast<bool>(handle_);
  }
  HANDLE get() const { return handle_.get(); }
  explicit operator bool() const { return static_cast<bool>(handle_); }
  void SetEvent() const { ::SetEvent(handle_.get()); }
  void ResetEvent() const { ::ResetEvent(handle_.get()); }
  bool is_signaled() const { return ::WaitForSingleObject(handle_.get(), 0) == WAIT_OBJECT_0; }
  // True when the event was set within `milliseconds`.
  bool wait(DWORD milliseconds) const {
    return ::WaitForSingleObject(handle_.get(), milliseconds) == WAIT_OBJECT_0;
  }

 private:
  unique_handle handle_;
};

// Runs `cleanup` when the scope is left, unless dismissed: for the clean-up that only a failure
// needs, with the error already read by the throw that leaves the scope.
template <typename Cleanup>
class ScopeExit {
 public:
  explicit ScopeExit(Cleanup cleanup) : cleanup_(std::move(cleanup)) {}
  ~ScopeExit() {
    if (armed_) cleanup_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  void Dismiss() { armed_ = false; }

 private:
  Cleanup cleanup_;
  bool armed_ = true;
};

// A thread of the system's own that runs one job, joined at the latest when its owner goes.
// std::thread would do the same, and bring libstdc++'s thread support and error classes along.
class JoinedThread {
 public:
  JoinedThread() = default;
  ~JoinedThread() { Join(); }
  JoinedThread(const JoinedThread&) = delete;
  JoinedThread& operator=(const JoinedThread&) = delete;

  // Runs `job` on a new thread; false when the system refuses one, GetLastError then says why.
  template <typename Job>
  [[nodiscard]] bool Start(Job job) {
    auto owned = std::make_unique<Job>(std::move(job));
    const uintptr_t thread = ::_beginthreadex(nullptr, 0, &Run<Job>, owned.get(), 0, nullptr);
    if (thread == 0) return false;
    owned.release();  // the thread's own from now on
    handle_.reset(reinterpret_cast<HANDLE>(thread));
    return true;
  }
  bool joinable() const { return static_cast<bool>(handle_); }
  void Join() {
    if (!handle_) return;
    // The handle is our own thread's: the wait cannot fail.
    ::WaitForSingleObject(handle_.get(), INFINITE);
    handle_.reset();
  }

 private:
  // A job that throws ends the program, as with std::thread.
  template <typename Job>
  static unsigned __stdcall Run(void* job) noexcept {
    const std::unique_ptr<Job> owned(static_cast<Job*>(job));
    (*owned)();
    return 0;
  }

  unique_handle handle_;
};

// The system's slim lock, for std::lock_guard; std::mutex would bring libstdc++'s error classes.
class SlimLock {
 public:
  void lock() { ::AcquireSRWLockExclusive(&lock_); }
  void unlock() { ::ReleaseSRWLockExclusive(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

// A thread of its own that is told to stop through an event, says when it is done, and is
// stopped and joined at the latest when its owner goes.
class Worker {
 public:
  Worker() = default;
  ~Worker() {
    RequestStop();
    Join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Its two events; false when the system refuses one, GetLastError then says why.
  [[nodiscard]] bool create() { return stop_.create() && done_.create(); }
  // Runs `job` on the thread; the job waits on stop_handle() to learn when to give up. Once.
  // False when the system refuses a thread; GetLastError then says why.
  template <typename Job>
  [[nodiscard]] bool Start(Job job) {
    return thread_.Start([this, job = std::move(job)]() mutable {
      job();
      done_.SetEvent();
    });
  }
  HANDLE stop_handle() const { return stop_.get(); }
  void RequestStop() const {
    if (stop_) stop_.SetEvent();
  }
  // True once the job has returned.
  bool finished() const { return done_.is_signaled(); }
  // True when the job returned within `milliseconds`.
  bool WaitFinished(DWORD milliseconds) const { return done_.wait(milliseconds); }
  void Join() { thread_.Join(); }

 private:
  unique_event stop_;
  unique_event done_;
  JoinedThread thread_;
};

// The Win32 way to fill a string of unknown length: `fill(buffer, size)` returns the length
// written, 0 on failure, and a value not below `size` when the buffer was too small (the size it
// needs, or `size` itself when the text was cut). Grows the buffer until the result fits; empty
// when `fill` failed.
template <typename Fill>
std::optional<std::wstring> GrowUntilFits(Fill fill, DWORD initial = MAX_PATH) {
  std::wstring buffer(initial, L'\0');
  for (;;) {
    const DWORD length = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    // Doubling covers the functions that only say "cut", growing to `length` + 1 the others.
    buffer.resize(std::max<size_t>(buffer.size() * 2, size_t{length} + 1));
  }
}

}  // namespace kestrune::win32
