// Places where the Win32 layer's tests step into its work; linked into the test build only.
#include "platform/win32/test_hooks.h"

namespace kestrune::win32::test_hooks {

std::function<void()> tunnel_start_last_step;
std::function<void()> check_connect_begun;

}  // namespace kestrune::win32::test_hooks
