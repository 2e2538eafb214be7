// Places where the Win32 layer's tests step into its work; only their build of the layer has them.
#pragma once

// The tests' copy of the layer (kestrune_win32_testing) defines this; in the program every hook
// compiles to nothing.
#ifdef KESTRUNE_WIN32_TEST_HOOKS

#include <functional>

namespace kestrune::win32::test_hooks {

// Runs as the last step of a tunnel's start, before its watcher, so that a test can make a late
// step of the start fail.
extern std::function<void()> tunnel_start_last_step;
// Runs once a link check's connection is begun, before the watcher first looks at it, so that a
// test can let its answer come first.
extern std::function<void()> check_connect_begun;

}  // namespace kestrune::win32::test_hooks

#define KESTRUNE_TEST_HOOK(name)                                                    \
  do {                                                                              \
    if (::kestrune::win32::test_hooks::name) ::kestrune::win32::test_hooks::name(); \
  } while (false)

#else

#define KESTRUNE_TEST_HOOK(name) \
  do {                           \
  } while (false)

#endif
