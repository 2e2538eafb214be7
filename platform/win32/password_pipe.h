// A one-time named pipe that hands the password to plink's -pwfile, never through its command line.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <vector>
#include <optional>
#include <string>

#include "platform/win32/handles.h"

namespace kestrune::win32 {

class PasswordPipe {
 public:
  // A pipe with a random name, one instance, local clients only, open to the current user alone.
  // nullopt when the system refuses one.
  static std::optional<PasswordPipe> Create();

  PasswordPipe(PasswordPipe&&) = default;
  PasswordPipe& operator=(PasswordPipe&&) = default;

  // The path to hand to -pwfile.
  const std::wstring& path() const { return path_; }

  // Waits up to `wait` for a client that `accept` approves (given its process id), writes
  // `password` and a newline to it, and lets go of the pipe. Gives up early when any of `abort`
  // is signalled (a stop request, the client process ending). The password buffers are wiped in
  // every case. True when the password was delivered.
  bool Serve(std::string password, const std::function<bool(unsigned long)>& accept,
             std::chrono::milliseconds wait, std::initializer_list<HANDLE> abort);

 private:
  PasswordPipe() = default;

  std::wstring path_;
  unique_hfile pipe_;
  unique_handle event_;
};

}  // namespace kestrune::win32
