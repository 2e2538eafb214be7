// A one-time named pipe that hands the password to plink's -pwfile, never through its command line.
#include "platform/win32/password_pipe.h"

#include <windows.h>
#include <ntsecapi.h>
#include <sddl.h>

#include <iterator>
#include <vector>

#include "base/failure.h"
#include "base/messages.h"
#include "platform/win32/deadline.h"
#include "platform/win32/errors.h"
#include "platform/win32/utf.h"
#include "sshtool/launch.h"

namespace kestrune::win32 {

namespace {

// Each step below throws this right where the system refused it, before any other call can
// overwrite the thread's last error.
[[noreturn]] void Refused() {
  throw LaunchError(PasswordChannelMessage(SystemMessage(::GetLastError())));
}

// The process token's user as a string, to build the pipe's access list.
std::wstring CurrentUserSid() {
  unique_handle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) Refused();
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);  // asks for the size only
  if (size == 0) Refused();
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) Refused();
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    Refused();
  }
  unique_hlocal owner(text);
  return std::wstring(text);
}

constexpr wchar_t kPipePrefix[] = L"\\\\.\\pipe\\kestrune-";
constexpr size_t kRandomBytes = 16;
// The launch checks the command line's length with this bound for the path; each random byte
// takes two digits.
static_assert(std::size(kPipePrefix) - 1 + 2 * kRandomBytes <= PASSWORD_CHANNEL_MAX_LENGTH);

// From advapi32, one of the DLLs Windows always loads from its own folder (bcrypt.dll is not).
std::wstring RandomName() {
  unsigned char random[kRandomBytes];
  if (!RtlGenRandom(random, sizeof random)) Refused();
  std::wstring name = kPipePrefix;
  // Two hex digits a byte, by hand: swprintf would link MinGW's whole wide printf for this.
  constexpr wchar_t kHexDigits[] = L"0123456789abcdef";
  for (unsigned char byte : random) {
    name += kHexDigits[byte >> 4];
    name += kHexDigits[byte & 0xf];
  }
  return name;
}

// Waits for an overlapped operation on `pipe`; false when it failed, timed out or was stopped.
bool Finish(HANDLE pipe, OVERLAPPED& overlapped, const Deadline& deadline,
            std::initializer_list<HANDLE> abort, DWORD* transferred) {
  std::vector<HANDLE> events{overlapped.hEvent};
  events.insert(events.end(), abort.begin(), abort.end());
  if (WaitForAny(events, deadline).handle != 0) {
    ::CancelIoEx(pipe, &overlapped);
    DWORD ignored = 0;
    // The operation must be over before `overlapped` goes out of scope.
    ::GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
    return false;
  }
  return ::GetOverlappedResult(pipe, &overlapped, transferred, FALSE) != 0;
}

}  // namespace

PasswordPipe PasswordPipe::Create() {
  // Protected DACL: full access for this user only, nothing inherited.
  const std::wstring descriptor = L"D:P(A;;GA;;;" + CurrentUserSid() + L")";
  PSECURITY_DESCRIPTOR security = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor.c_str(), SDDL_REVISION_1,
                                                              &security, nullptr)) {
    Refused();
  }
  unique_hlocal security_owner(security);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};

  PasswordPipe pipe;
  pipe.path_ = RandomName();
  // First instance: if anyone already owns this name, creating fails instead of joining theirs.
  pipe.pipe_.reset(::CreateNamedPipeW(
      pipe.path_.c_str(),
      PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096, 0, &attributes));
  if (!pipe.pipe_) Refused();
  if (!pipe.event_.create()) Refused();
  return pipe;
}

bool PasswordPipe::Serve(Secret password, const std::function<bool(unsigned long)>& accept,
                         std::chrono::milliseconds wait, std::initializer_list<HANDLE> abort) {
  const Secret line = password.Line();
  password.Wipe();
  const Deadline deadline(wait);
  bool delivered = false;
  while (!delivered && !deadline.Passed()) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_.get();
    event_.ResetEvent();
    DWORD ignored = 0;
    if (!::ConnectNamedPipe(pipe_.get(), &overlapped)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_IO_PENDING) {
        if (!Finish(pipe_.get(), overlapped, deadline, abort, &ignored)) break;
      } else if (error == ERROR_NO_DATA) {
        // A client came and went before we looked: clear the instance and wait for ours.
        ::DisconnectNamedPipe(pipe_.get());
        continue;
      } else if (error != ERROR_PIPE_CONNECTED) {
        break;
      }
    }
    ULONG client = 0;
    if (!::GetNamedPipeClientProcessId(pipe_.get(), &client) || !accept(client)) {
      // A stranger got here first: send it away and keep waiting for ours.
      ::DisconnectNamedPipe(pipe_.get());
      continue;
    }
    OVERLAPPED write{};
    write.hEvent = event_.get();
    event_.ResetEvent();
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(line.size());
    if (::WriteFile(pipe_.get(), line.view().data(), size, &written, &write)) {
      delivered = written == size;
    } else if (::GetLastError() == ERROR_IO_PENDING) {
      delivered = Finish(pipe_.get(), write, deadline, abort, &written) && written == size;
    }
    break;
  }
  // Closing, not disconnecting: what the client has not read yet stays readable for it.
  pipe_.reset();
  return delivered;
}

PasswordHandOver::PasswordHandOver() : pipe_(PasswordPipe::Create()) {
  if (!worker_.create()) Refused();
}

void PasswordHandOver::Start(Secret password, std::function<bool(unsigned long)> accept,
                             std::chrono::milliseconds wait, HANDLE client) {
  const bool started = worker_.Start(
      [this, password = std::move(password), accept = std::move(accept), wait, client]() mutable {
        pipe_.Serve(std::move(password), accept, wait, {worker_.stop_handle(), client});
      });
  if (!started) Refused();
}

bool PasswordHandOver::finished() const { return worker_.finished(); }

}  // namespace kestrune::win32
