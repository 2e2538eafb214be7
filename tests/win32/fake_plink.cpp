// A stand-in for plink in the Win32 layer's tests: reads -pwfile, then acts as its user name says.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

// Behaviours, chosen by the destination's user name:
//   listen  - listens on the -L port and waits to be ended
//   refuse  - prints plink's wrong-password line and exits with 1
//   silent  - neither listens nor exits
//   chatty  - prints far more than a pipe holds, then listens
//   linger  - ends by itself after a moment
// It records its password line and arguments in the file named by FAKE_PLINK_RECORD.
int wmain(int argc, wchar_t** argv) {
  std::wstring password_file, forward, destination;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"-pwfile" && i + 1 < argc) {
      password_file = argv[++i];
    } else if (argument == L"-L" && i + 1 < argc) {
      forward = argv[++i];
    }
  }
  destination = argc > 1 ? argv[argc - 1] : L"";
  std::string password = "<none>";
  if (FILE* file = _wfopen(password_file.c_str(), L"rb")) {
    char line[1024];
    password = std::fgets(line, sizeof line, file) ? line : "<empty>";
    std::fclose(file);
  }
  wchar_t record_path[MAX_PATH];
  if (GetEnvironmentVariableW(L"FAKE_PLINK_RECORD", record_path, MAX_PATH)) {
    if (FILE* record = _wfopen(record_path, L"wb")) {
      std::fputs(password.c_str(), record);
      std::fclose(record);
    }
  }
  const std::wstring user = destination.substr(0, destination.find(L'@'));
  if (user == L"refuse") {
    std::fputs("Using username \"refuse\".\r\nConfigured password was not accepted\r\n", stderr);
    return 1;
  }
  if (user == L"linger") {
    Sleep(1500);
    return 0;
  }
  if (user == L"chatty") {
    for (int i = 0; i < 20000; ++i) std::printf("line %d of a long story\n", i);
    std::fflush(stdout);
  }
  if (user == L"listen" || user == L"chatty") {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::wcstol(forward.c_str(), nullptr, 10)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(server, 4) != 0) {
      return 2;
    }
  }
  Sleep(INFINITE);
  return 0;
}
