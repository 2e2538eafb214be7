// A one-time named pipe that hands the password to plink's -pwfile, never through its command line.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "base/secret.h"
#include "platform/win32/handles.h"

namespace kestrune::win32 {

class PasswordPipe {
 public:
  // A pipe with a random name, one instance, local clients only, open to the current user alone.
  // Throws LaunchError with the system's reason when it refuses one.
  static PasswordPipe Create();

  PasswordPipe(PasswordPipe&&) = default;
  PasswordPipe& operator=(PasswordPipe&&) = default;

  // The path to hand to -pwfile.
  const std::wstring& path() const { return path_; }

  // Waits up to `wait` for a client that `accept` approves (given its process id), writes
  // `password` and a newline to it, and lets go of the pipe. Gives up early when any of `abort`
  // is signalled (a stop request, the client process ending). The password buffers are wiped in
  // every case. True when the password was delivered.
  bool Serve(Secret password, const std::function<bool(unsigned long)>& accept,
             std::chrono::milliseconds wait, std::initializer_list<HANDLE> abort);

 private:
  PasswordPipe() = default;

  std::wstring path_;
  unique_hfile pipe_;
  unique_event event_;
};

// The password's hand-over to one program on a thread of its own, for the tunnel and for the
// registration script alike. Destroying it stops the thread and waits for it.
class PasswordHandOver {
 public:
  // The pipe and the thread's events; throws LaunchError when the system refuses them.
  PasswordHandOver();
  PasswordHandOver(const PasswordHandOver&) = delete;
  PasswordHandOver& operator=(const PasswordHandOver&) = delete;

  // The path to hand to -pwfile.
  const std::wstring& path() const { return pipe_.path(); }

  // Serves `password` to the first client that `accept` approves, for at most `wait`, and gives
  // up when `client` (the process that should read it) ends first. Call once. Throws LaunchError
  // when the system refuses the thread.
  void Start(Secret password, std::function<bool(unsigned long)> accept,
             std::chrono::milliseconds wait, HANDLE client);

  // True once the hand-over is over, delivered or not.
  bool finished() const;

 private:
  PasswordPipe pipe_;
  Worker worker_;  // after the pipe: it goes, stopped and joined, before the pipe it serves
};

}  // namespace kestrune::win32
