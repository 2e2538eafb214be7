// Work that other threads hand to the window's thread, run there when a message wakes the window.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

#include "platform/win32/handles.h"

namespace kestrune::win32 {

class WorkQueue {
 public:
  // Queues `work` and wakes the window, if one is attached; callable from any thread. Work that
  // arrives after Close is dropped.
  void Post(std::function<void()> work);
  // From now on wakes `window` with `message`. The message carries no data, so one sent by
  // another program cannot make the window run anything. Work already queued is woken for.
  void Attach(HWND window, UINT message);
  // The next queued work, for the window's thread to run; empty when none is left.
  std::function<void()> Take();
  // Drops what is queued and all that comes later; the window is going.
  void Close();

 private:
  SlimLock mutex_;
  std::deque<std::function<void()>> queued_;
  HWND target_ = nullptr;
  UINT message_ = 0;
  bool closed_ = false;
};

}  // namespace kestrune::win32
