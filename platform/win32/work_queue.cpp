// Work that other threads hand to the window's thread, run there when a message wakes the window.
#include "platform/win32/work_queue.h"

#include <utility>

namespace kestrune::win32 {

void WorkQueue::Post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  // Late work is dropped with the parameter, after the lock is released: its captures may post.
  if (closed_) return;
  queued_.push_back(std::move(work));
  // The queue keeps the work if the wake-up cannot be posted; the next wake-up runs it.
  if (target_ != nullptr) ::PostMessageW(target_, message_, 0, 0);
}

void WorkQueue::Attach(HWND window, UINT message) {
  std::lock_guard lock(mutex_);
  target_ = window;
  message_ = message;
  // Work that came in before the window existed; if the wake-up is lost it runs with the next.
  if (!queued_.empty()) ::PostMessageW(target_, message_, 0, 0);
}

std::function<void()> WorkQueue::Take() {
  std::lock_guard lock(mutex_);
  if (queued_.empty()) return {};
  std::function<void()> work = std::move(queued_.front());
  queued_.pop_front();
  return work;
}

void WorkQueue::Close() {
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  target_ = nullptr;
  dropped.swap(queued_);
  // `dropped` is destroyed after `lock` is released (reverse order of declaration).
}

}  // namespace kestrune::win32
