// Starting programs hidden: their command lines arrive unaltered, and ending one waits for it.
#include "platform/win32/launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sshtool/command_line.h"
#include "tests/win32/win32_test_support.h"

namespace kestrune::win32 {
namespace {

using LaunchTest = TempFolderTest;

TEST_F(LaunchTest, ArgumentsArriveUnalteredThroughTheCommandLine) {
  const std::vector<std::string> hostile = {
      "",
      "plain",
      "two words",
      "\ttab\tand blank ",
      "say \"hi\"",
      "\"",
      "\"\"",
      "trailing\\",
      "trailing\\\\",
      "C:\\dir with blank\\",
      "back\\\"quote",
      "\\\\\\\"",
      "& | < > ^ % ! ( ) ; ,",
      "%PATH% !PATH! ^^",
      "-pw",
      "\u00fcml\u00e4ut \u4e2d\u6587 \U0001F511",
  };
  const std::string record = Dir() + "args.bin";
  SetEnvironmentVariableW(L"ECHO_ARGS_RECORD", Widen(record).c_str());
  const std::string program = Sibling("echo_args.exe");
  LaunchOptions options;
  options.program = Widen(program);
  options.command_line = Widen(BuildCommandLine(program, hostile));
  options.console = LaunchOptions::Console::kShared;
  const unique_process_information process = Launch(options);
  ASSERT_EQ(WaitForSingleObject(process.process.get(), 20000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(process.process.get(), &code);
  ASSERT_EQ(code, 0u);

  std::vector<std::string> received;
  const std::string bytes = system_.files.LoadFile(record).value_or("");
  for (size_t start = 0; start < bytes.size();) {
    const size_t end = bytes.find('\0', start);
    received.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(received, hostile);
}

TEST_F(LaunchTest, EndingWaitsForAProcessThatIsSlowToGo) {
  // A handle that may wait but not end the process stands in for Windows' asynchronous ending:
  // the process goes on its own a moment later, and only then is it really gone.
  LaunchOptions options;
  options.command_line = Widen(QuoteArgument(Sibling("fake_plink.exe"))) + L" -l linger host";
  options.console = LaunchOptions::Console::kHidden;
  const unique_process_information started = Launch(options);
  const HANDLE full = started.process.get();
  unique_handle limited(OpenProcess(SYNCHRONIZE, FALSE, started.process_id));
  ASSERT_TRUE(limited);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(EndAndWait(limited.get(), 1, 100ms));  // bounded: gives up
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(EndAndWait(limited.get(), 1, 20s));  // waits until it is really gone
  EXPECT_EQ(WaitForSingleObject(full, 0), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(full, &code);
  EXPECT_EQ(code, 0u);  // it went on its own: the limited handle could not end it

  EXPECT_TRUE(EndAndWait(full, 1, 1s));  // an ended process needs nothing more
}

// A suspended start runs nothing until it is resumed: the program has not even written its record.
// It is in its job all the same.
TEST_F(LaunchTest, ASuspendedProgramRunsOnlyOnceResumed) {
  unique_handle job(CreateJobObjectW(nullptr, nullptr));
  ASSERT_TRUE(job);
  const std::string record = Dir() + "args.bin";
  SetEnvironmentVariableW(L"ECHO_ARGS_RECORD", Widen(record).c_str());
  LaunchOptions options;
  options.command_line = Widen(BuildCommandLine(Sibling("echo_args.exe"), {"held"}));
  options.console = LaunchOptions::Console::kShared;
  options.suspended = true;
  options.job = job.get();
  const unique_process_information process = Launch(options);
  SetEnvironmentVariableW(L"ECHO_ARGS_RECORD", nullptr);
  BOOL member = FALSE;
  ASSERT_TRUE(IsProcessInJob(process.process.get(), job.get(), &member));
  EXPECT_TRUE(member);
  EXPECT_EQ(WaitForSingleObject(process.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_FALSE(system_.files.FileExists(record));
  ASSERT_NE(ResumeThread(process.thread.get()), static_cast<DWORD>(-1));
  ASSERT_EQ(WaitForSingleObject(process.process.get(), 20000), WAIT_OBJECT_0);
  EXPECT_EQ(system_.files.LoadFile(record), std::string("held\0", 5));
}

// In the job from its first instruction, and running: a job that ends its members on close ends it.
TEST_F(LaunchTest, AProgramStartedInAJobEndsWithTheJob) {
  unique_handle job = KillOnCloseJob();
  ASSERT_TRUE(job);
  LaunchOptions options;
  options.command_line = Widen(BuildCommandLine(Sibling("fake_plink.exe"), {"-l", "silent", "h"}));
  options.job = job.get();
  const unique_process_information process = Launch(options);
  BOOL member = FALSE;
  ASSERT_TRUE(IsProcessInJob(process.process.get(), job.get(), &member));
  EXPECT_TRUE(member);
  EXPECT_EQ(WaitForSingleObject(process.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  job.reset();
  EXPECT_EQ(WaitForSingleObject(process.process.get(), 20000), WAIT_OBJECT_0);
}

}  // namespace
}  // namespace kestrune::win32
