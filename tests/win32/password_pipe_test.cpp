// The one-time password pipe: only the approved client gets the password, and nothing waits
// forever.
#include "platform/win32/password_pipe.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "platform/win32/handles.h"
#include "platform/win32/utf.h"

namespace kestrune::win32 {
namespace {

using namespace std::chrono_literals;

// Connects as a client would (retrying while the server is between two clients) and reads to
// the end. nullopt when no connection could be made.
std::optional<std::string> ReadAll(const std::wstring& path) {
  unique_hfile client;
  for (int attempt = 0; attempt < 500 && !client; ++attempt) {
    client.reset(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!client) ::Sleep(10);
  }
  if (!client) return std::nullopt;
  std::string text;
  char buffer[256];
  DWORD got = 0;
  while (::ReadFile(client.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    text.append(buffer, got);
  }
  return text;
}

TEST(PasswordPipeTest, AStrangerWhoComesFirstGetsNothingAndOursStillGetsThePassword) {
  std::optional<PasswordPipe> pipe = PasswordPipe::Create();
  ASSERT_TRUE(pipe);
  const std::wstring path = pipe->path();
  int asked = 0;
  // Both clients are this process; the first one is treated as the stranger.
  auto served = std::async(std::launch::async, [&] {
    return pipe->Serve(Secret(std::string("p\xC3\xA4ss w\"rd")),
                       [&](unsigned long) { return ++asked > 1; }, 20s, {});
  });

  const std::optional<std::string> stranger = ReadAll(path);
  ASSERT_TRUE(stranger);
  EXPECT_EQ(*stranger, "");
  const std::optional<std::string> ours = ReadAll(path);
  ASSERT_TRUE(ours);
  EXPECT_EQ(*ours, "p\xC3\xA4ss w\"rd\n");  // UTF-8, as plink sends it on
  EXPECT_TRUE(served.get());
  EXPECT_EQ(asked, 2);
  // One-time: once served, the name leads nowhere.
  unique_hfile late(
      ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(late);
}

TEST(PasswordPipeTest, AStrangerWhoConnectsAndLeavesBeforeTheServerLooksDoesNotEndIt) {
  std::optional<PasswordPipe> pipe = PasswordPipe::Create();
  ASSERT_TRUE(pipe);
  const std::wstring path = pipe->path();
  {
    // Connected and gone before Serve runs: the instance reports ERROR_NO_DATA.
    unique_hfile stranger(
        ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(stranger);
  }
  auto served = std::async(std::launch::async, [&] {
    return pipe->Serve(Secret(std::string("secret")), [](unsigned long) { return true; }, 20s, {});
  });
  const std::optional<std::string> ours = ReadAll(path);
  ASSERT_TRUE(ours);
  EXPECT_EQ(*ours, "secret\n");
  EXPECT_TRUE(served.get());
}

TEST(PasswordPipeTest, TheNameIsRandomAndCannotBeJoinedBySecondServer) {
  std::optional<PasswordPipe> first = PasswordPipe::Create();
  std::optional<PasswordPipe> second = PasswordPipe::Create();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->path(), second->path());
  EXPECT_EQ(first->path().rfind(L"\\\\.\\pipe\\", 0), 0u);
  // Sixteen random bytes, two lowercase hex digits each, after the program's own prefix.
  const std::wstring prefix = L"\\\\.\\pipe\\kestrune-";
  for (const PasswordPipe* pipe : {&*first, &*second}) {
    EXPECT_EQ(pipe->path().rfind(prefix, 0), 0u) << Narrow(pipe->path());
    EXPECT_EQ(pipe->path().size(), prefix.size() + 32) << Narrow(pipe->path());
    EXPECT_EQ(pipe->path().find_first_not_of(L"0123456789abcdef", prefix.size()),
              std::wstring::npos)
        << Narrow(pipe->path());
  }

  // A second instance under the same name would let someone else answer plink's open.
  unique_hfile squatter(::CreateNamedPipeW(first->path().c_str(), PIPE_ACCESS_OUTBOUND,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                           4096, 4096, 0, nullptr));
  EXPECT_FALSE(squatter);
}

TEST(PasswordPipeTest, GivesUpWhenNoClientComesOrWhenToldToStop) {
  struct Case {
    const char* what;
    bool signal_abort;
    std::chrono::milliseconds wait;
  };
  for (const Case& c : {Case{"no client within the wait", false, 300ms},
                        Case{"stopped long before the wait is over", true, 60s}}) {
    SCOPED_TRACE(c.what);
    std::optional<PasswordPipe> pipe = PasswordPipe::Create();
    ASSERT_TRUE(pipe);
    unique_handle stop(::CreateEventW(nullptr, TRUE, c.signal_abort, nullptr));
    ASSERT_TRUE(stop);
    auto served = std::async(std::launch::async, [&] {
      return pipe->Serve(Secret(std::string("secret")), [](unsigned long) { return true; }, c.wait,
                         {stop.get()});
    });
    // The generous bound only catches a Serve that ignores its wait or its stop event.
    ASSERT_EQ(served.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(served.get());
  }
}

}  // namespace
}  // namespace kestrune::win32
