// Records the arguments it receives, as the C runtime split them, for the quoting round trip.
#include <windows.h>

#include <cstdio>
#include <string>

// Writes each argument after argv[0] as UTF-8 followed by a NUL to the file named by
// ECHO_ARGS_RECORD.
int wmain(int argc, wchar_t** argv) {
  wchar_t record_path[MAX_PATH];
  if (!GetEnvironmentVariableW(L"ECHO_ARGS_RECORD", record_path, MAX_PATH)) return 2;
  FILE* record = _wfopen(record_path, L"wb");
  if (!record) return 3;
  for (int i = 1; i < argc; ++i) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');  // includes the terminating NUL
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8.data(), length, nullptr, nullptr);
    std::fwrite(utf8.data(), 1, utf8.size(), record);
  }
  std::fclose(record);
  return 0;
}
