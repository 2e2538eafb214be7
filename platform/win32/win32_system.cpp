// The system as the window logic sees it, on the real Win32 API.
#include <winsock2.h>  // before windows.h, which win32_system.h brings in

#include "platform/win32/win32_system.h"

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "base/failure.h"
#include "platform/win32/errors.h"
#include "platform/win32/handles.h"
#include "platform/win32/launch.h"
#include "platform/win32/net.h"
#include "platform/win32/tunnel_process.h"
#include "platform/win32/utf.h"
#include "sshtool/plink.h"

namespace kestrune::win32 {

namespace {

// A name beside `path` that no other writer uses, so a failed write never touches `path` itself.
std::wstring TemporarySibling(const std::wstring& path) {
  static std::atomic<unsigned> counter{0};
  // std::to_string, not std::to_wstring: the wide one formats through swprintf, which alone
  // links MinGW's whole wide printf into the program.
  return path + L"." + Widen(std::to_string(::GetCurrentProcessId())) + L"-" +
         Widen(std::to_string(++counter)) + L".tmp";
}

}  // namespace

std::optional<std::string> Win32Environment::GetEnv(const std::string& name) const {
  const std::wstring wide_name = Widen(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                                   static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < buffer.size()) return Narrow(std::wstring_view(buffer.data(), length));
    buffer.resize(length);
  }
}

std::string Win32Environment::ProgramPath() const {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return Narrow(std::wstring_view(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string_view> Win32Environment::Resource(const std::string& name) const {
  HRSRC found = ::FindResourceW(nullptr, Widen(name).c_str(), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!found) return std::nullopt;
  HGLOBAL loaded = ::LoadResource(nullptr, found);
  const DWORD size = ::SizeofResource(nullptr, found);
  const void* data = loaded ? ::LockResource(loaded) : nullptr;
  if (!data) return std::nullopt;
  // Resources of the program's own module stay mapped for the life of the process.
  return std::string_view(static_cast<const char*>(data), size);
}

std::chrono::milliseconds Win32Environment::Now() const {
  // The tick count goes on through sleep, unlike the unbiased interrupt time.
  return std::chrono::milliseconds(::GetTickCount64());
}

std::string Win32Files::FullPath(const std::string& path) const {
  const std::wstring wide = Widen(path);
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    // Deliberately forgiving: the path as written then names the file in every message.
    if (length == 0) return path;
    if (length < buffer.size()) return Narrow(std::wstring_view(buffer.data(), length));
    buffer.resize(length);
  }
}

bool Win32Files::FileExists(const std::string& path) const {
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Win32Files::LocalDrive(char letter) const {
  const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
  switch (::GetDriveTypeW(root)) {
    case DRIVE_FIXED:
    case DRIVE_REMOVABLE:
    case DRIVE_CDROM:
    case DRIVE_RAMDISK:
      return true;
    default:
      return false;
  }
}

bool Win32Files::ThroughLink(const std::string& path) const {
  const std::wstring wide = Widen(path);
  // The parts below the drive's root ("C:\\" or "\\?\C:\\"), each looked at itself.
  const std::size_t root = wide.find(L':');
  if (root == std::wstring::npos) return false;
  for (std::size_t end = root + 3; end <= wide.size(); ++end) {
    if (end < wide.size() && wide[end] != L'\\' && wide[end] != L'/') continue;
    const std::wstring part = wide.substr(0, end);
    const unique_hfile opened(::CreateFileW(
        part.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
        nullptr));
    if (!opened) {
      const DWORD error = ::GetLastError();
      // Loading the file says that it is missing.
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
      throw OsError(OsError::Stage::kOpen, SystemMessage(error));
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(opened.get(), &information)) {
      throw OsError(OsError::Stage::kOpen, SystemMessage(::GetLastError()));
    }
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
  }
  return false;
}

bool Win32Files::RemoveFile(const std::string& path) {
  return ::DeleteFileW(Widen(path).c_str()) != 0;
}

std::optional<IFiles::FileStamp> Win32Files::Stamp(const std::string& path) const {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  const auto join = [](DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; };
  return FileStamp{join(data.nFileSizeHigh, data.nFileSizeLow),
                   join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime)};
}

std::optional<std::string> Win32Files::LoadFile(const std::string& path) const {
  unique_hfile file(::CreateFileW(Widen(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw OsError(OsError::Stage::kOpen, SystemMessage(error));
  }
  std::string content;
  char chunk[64 * 1024];
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.get(), chunk, sizeof chunk, &read, nullptr)) {
      ThrowLastError<OsError>("", OsError::Stage::kOpen);
    }
    if (read == 0) return content;
    content.append(chunk, read);
  }
}

void Win32Files::SaveFile(const std::string& path, std::string_view bytes, Durability durability) {
  const std::wstring target = Widen(path);
  // Windows refuses to move over a read-only file, Wine does not: ask first, so both refuse.
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    throw OsError(OsError::Stage::kCreate, SystemMessage(ERROR_ACCESS_DENIED));
  }
  const std::wstring temporary = TemporarySibling(target);
  // No sharing while it is written: nobody may run or read a half-written file.
  unique_hfile file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) ThrowLastError<OsError>("", OsError::Stage::kCreate);
  // Each throw below has read its error already; then the real name is untouched, and the
  // temporary file goes (best effort).
  ScopeExit debris([&] {
    file.reset();
    ::DeleteFileW(temporary.c_str());
  });
  // The copy is made in pieces of at most 128 KiB.
  constexpr size_t kPiece = 128 * 1024;
  for (size_t offset = 0; offset < bytes.size(); offset += kPiece) {
    const DWORD piece = static_cast<DWORD>(std::min(kPiece, bytes.size() - offset));
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data() + offset, piece, &written, nullptr) ||
        written != piece) {
      ThrowLastError<OsError>("", OsError::Stage::kWrite);
    }
  }
  // The flush costs a disk round trip on every start for the 1 MB tool, which needs none.
  if (durability == Durability::kFlushed && !::FlushFileBuffers(file.get()))
    ThrowLastError<OsError>("", OsError::Stage::kWrite);
  file.reset();
  const DWORD move_flags = durability == Durability::kFlushed
                               ? MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH
                               : MOVEFILE_REPLACE_EXISTING;
  if (!::MoveFileExW(temporary.c_str(), target.c_str(), move_flags))
    ThrowLastError<OsError>("", OsError::Stage::kCreate);
  debris.Dismiss();
}

Win32Launcher::Win32Launcher(PostToWindow post) : post_(std::move(post)) {
  WSADATA data;
  // Without sockets the port checks answer "free" and the tunnel wait times out with a message.
  winsock_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  // Every tunnel joins this job, so none outlives the program, however it ends.
  job_ = KillOnCloseJob();
}

Win32Launcher::~Win32Launcher() {
  if (winsock_) ::WSACleanup();
}

PortHolder Win32Launcher::LocalPortHolder(unsigned short port) const {
  if (LoopbackPortAnswers(port)) return PortHolder::kListener;
  return LoopbackPortBindable(port) ? PortHolder::kNobody : PortHolder::kHeld;
}

unsigned short Win32Launcher::FreeLocalPort() const { return FreeLoopbackPort(); }

std::unique_ptr<IProcess> Win32Launcher::StartTunnel(
    TunnelRequest request, std::function<void(const TunnelOutcome&)> report, CheckReport check) {
  return TunnelProcess::Start(std::move(request), job_.get(), post_, std::move(report),
                              std::move(check));
}

void Win32Launcher::RunScript(ScriptRequest request) {
  std::erase_if(registrations_, [](const auto& registration) { return registration->finished(); });
  registrations_.push_back(Registration::Open(std::move(request)));
}

void Win32Launcher::OpenUrl(const std::string& url) {
  const std::wstring address = Widen(url);
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof execute;
  execute.lpVerb = L"open";
  execute.lpFile = address.c_str();
  execute.nShow = SW_SHOWNORMAL;
  // What happens in the browser is the browser's to report; only a failed hand-off is ours.
  if (!::ShellExecuteExW(&execute)) ThrowLastError<LaunchError>();
}

}  // namespace kestrune::win32
