// The one-time password pipe: only the approved client gets the password, and nothing waits
// forever; the tunnel's and the script's gates against a real stranger process.
#include "platform/win32/password_pipe.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "base/failure.h"
#include "platform/win32/handles.h"
#include "platform/win32/launch.h"
#include "platform/win32/utf.h"
#include "sshtool/command_line.h"
#include "tests/support/poll.h"
#include "tests/win32/win32_test_support.h"

namespace kestrune::win32 {
namespace {

using namespace std::chrono_literals;

// Connects as a client would (retrying while the server is between two clients) and reads to
// the end. nullopt when no connection could be made.
std::optional<std::string> ReadAll(const std::wstring& path) {
  unique_hfile client;
  test::PollUntil(5s, [&] {
    client.reset(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    return static_cast<bool>(client);
  });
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

// The gates of the password pipe, against a real other process that connects first. The tool
// (or the script's) holds back until the stranger is done, so the stranger is surely first.
class PasswordPipeGateTest : public TunnelTest {
 protected:
  void SetUp() override {
    TunnelTest::SetUp();
    pipe_path_ = Dir() + "pipe-path.txt";
    go_ = Dir() + "go";
    SetEnvironmentVariableW(L"FAKE_PLINK_PIPE_PATH", Widen(pipe_path_).c_str());
    SetEnvironmentVariableW(L"FAKE_PLINK_GO", Widen(go_).c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"FAKE_PLINK_PIPE_PATH", nullptr);
    SetEnvironmentVariableW(L"FAKE_PLINK_GO", nullptr);
    TunnelTest::TearDown();
  }

  // The pipe's path, once the tool has written it down.
  std::string WaitForPipePath() {
    std::optional<std::string> path;
    test::PollUntil(20s, [&] { return (path = system_.files.LoadFile(pipe_path_)).has_value(); });
    return path.value_or("");
  }

  // Another program of the same user, not started by us for this: reads the pipe and records
  // what it got.
  std::string Stranger(const std::string& pipe) {
    const std::string record = Dir() + "stranger.txt";
    SetEnvironmentVariableW(L"FAKE_PLINK_RECORD", Widen(record).c_str());
    LaunchOptions options;
    options.command_line =
        Widen(BuildCommandLine(Sibling("fake_plink.exe"), {"-pwfile", pipe, "-l", "reader"}));
    options.console = LaunchOptions::Console::kShared;
    unique_process_information stranger;
    try {
      stranger = Launch(options);
    } catch (const LaunchError&) {
    }
    SetEnvironmentVariableW(L"FAKE_PLINK_RECORD", Widen(record_).c_str());
    if (!stranger.process) return "<not started>";
    if (WaitForSingleObject(stranger.process.get(), 20000) != WAIT_OBJECT_0) {
      TerminateProcess(stranger.process.get(), 1);
      return "<still reading>";
    }
    return system_.files.LoadFile(record).value_or("<no record>");
  }

  void Go() { system_.files.SaveFile(go_, "", IFiles::Durability::kScratch); }

  std::string pipe_path_, go_;
};

TEST_F(PasswordPipeGateTest, OnlyOurOwnToolGetsTheTunnelsPassword) {
  reports_.clear();
  process_ = system_.launcher.StartTunnel(
      Request("late", "s3cret"), [&](const TunnelOutcome& o) { reports_.push_back(o); }, {});
  const std::string pipe = WaitForPipePath();
  ASSERT_NE(pipe, "");
  EXPECT_EQ(Stranger(pipe), "<empty>") << "the stranger did not connect, or got the password";
  Go();
  mailbox_.RunUntil([&] { return !reports_.empty(); }, 30s);
  EXPECT_EQ(system_.files.LoadFile(record_), "s3cret\n");
}

TEST_F(PasswordPipeGateTest, OnlyTheScriptsToolGetsTheRegistrationsPassword) {
  const std::string script = Dir() + "register.bat";
  system_.files.SaveFile(script,
                         "@echo off\r\n\"" + Sibling("fake_plink.exe") +
                             "\" -pwfile \"%KESTRUNE_PWFILE%\" -l late\r\n",
                         IFiles::Durability::kScratch);
  ScriptRequest request;
  request.script = script;
  request.password = Secret(std::string("s3cret"));
  system_.launcher.RunScript(std::move(request));
  const std::string pipe = WaitForPipePath();
  ASSERT_NE(pipe, "");
  EXPECT_EQ(Stranger(pipe), "<empty>") << "the stranger did not connect, or got the password";
  Go();
  std::optional<std::string> got;
  test::PollUntil(20s,
                  [&] { return !(got = system_.files.LoadFile(record_)).value_or("").empty(); });
  EXPECT_EQ(got, "s3cret\n");
  // The console ends once its tool has: then the folder can go. While cmd.exe still holds the
  // script, a delete succeeds but only marks it, and the folder is not yet empty.
  test::PollUntil(5s, [&] {
    system_.files.RemoveFile(script);
    return !system_.files.FileExists(script);
  });
}

}  // namespace
}  // namespace kestrune::win32
