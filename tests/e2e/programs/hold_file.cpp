// Holds a file open with no sharing until told to let go, so that the program under test meets a
// sharing violation: under Wine only another Windows process can cause one.
//
// Usage: hold_file FILE RELEASE_FILE [ms]
//   Opens FILE (which must exist) with share mode 0 and prints "holding" once it is open. Lets go
//   when RELEASE_FILE exists, or after ms (600000 unless given) so that a forgotten holder ends,
//   and prints "released". Exit code 0 when it held the file and was told to let go; 1 when FILE
//   could not be opened; 2 when nobody told it within the limit. Paths are Windows paths.
#include <windows.h>

#include <cstdio>

#include "tests/drivers/driver_support.h"
#include "tests/support/poll.h"

namespace {

constexpr DWORD kDefaultHoldMs = 600000;

int Run(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: hold_file FILE RELEASE_FILE [ms]\n");
    return 1;
  }
  const DWORD limit = argc > 3 ? kestrune::test::WaitArgument(argc, argv, 3) : kDefaultHoldMs;
  // Share mode 0: every other open of the file fails with ERROR_SHARING_VIOLATION while held.
  HANDLE file = ::CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_file: cannot open the file (error %lu)\n", ::GetLastError());
    return 1;
  }
  std::printf("holding\n");
  std::fflush(stdout);
  const wchar_t* release = argv[2];
  const bool told = kestrune::test::PollUntil(std::chrono::milliseconds(limit), [release] {
    return ::GetFileAttributesW(release) != INVALID_FILE_ATTRIBUTES;
  });
  ::CloseHandle(file);
  std::printf("released\n");
  std::fflush(stdout);
  return told ? 0 : 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return Run(argc, argv); }
