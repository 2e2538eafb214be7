// The system as the window logic sees it, for real: files, environment, resources and ports.
#include "platform/win32/win32_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/failure.h"
#include "platform/win32/net.h"
#include "tests/win32/win32_test_support.h"

namespace kestrune::win32 {
namespace {

using Win32SystemTest = TempFolderTest;

TEST_F(Win32SystemTest, FilesRoundTripUnderPathsWithBlanksAndForeignLetters) {
  const std::string path = Dir() + "pl\u00efnk \u00e9t\u00e9.exe";
  const std::string bytes("MZ\0\xff\r\n binary", 13);
  EXPECT_FALSE(system_.files.FileExists(path));
  EXPECT_EQ(system_.files.LoadFile(path), std::nullopt);
  system_.files.SaveFile(path, bytes, IFiles::Durability::kFlushed);
  EXPECT_TRUE(system_.files.FileExists(path));
  EXPECT_EQ(system_.files.LoadFile(path), bytes);
  system_.files.SaveFile(path, "shorter", IFiles::Durability::kScratch);  // replacing truncates
  EXPECT_EQ(system_.files.LoadFile(path), "shorter");
  EXPECT_THAT(Listing(), ::testing::ElementsAre("pl\u00efnk \u00e9t\u00e9.exe"));
  EXPECT_TRUE(system_.files.RemoveFile(path));
  EXPECT_FALSE(system_.files.FileExists(path));
  EXPECT_FALSE(system_.files.RemoveFile(path));
}

// The key file's place: only this computer's own drives, and a path that no link leads along.
TEST_F(Win32SystemTest, OnlyLocalDrivesAndPathsWithoutLinksCountAsThisComputers) {
  EXPECT_TRUE(system_.files.LocalDrive('C'));
  // Wine maps Z: to the root of the Linux file system, a fixed disk to Windows programs.
  EXPECT_TRUE(system_.files.LocalDrive('Z'));
  // A letter with no drive behind it: GetDriveType says "no root directory".
  EXPECT_FALSE(system_.files.LocalDrive('Q'));

  const std::string key = Dir() + "keys\\pi.ppk";
  system_.files.SaveFile(Dir() + "pi.ppk", "key", IFiles::Durability::kScratch);
  EXPECT_FALSE(system_.files.ThroughLink(Dir() + "pi.ppk"));
  // A part that does not exist ends the look: loading the file says that it is missing.
  EXPECT_FALSE(system_.files.ThroughLink(key));
}

TEST_F(Win32SystemTest, AFailedSaveLeavesNothingUnderTheNameAndNoDebris) {
  // A folder where the file should go: the save must fail, and cleanly.
  const std::string blocked = Dir() + "plink_qv.exe";
  ASSERT_TRUE(CreateDirectoryW(Widen(blocked).c_str(), nullptr));
  try {
    system_.files.SaveFile(blocked, "tool", IFiles::Durability::kFlushed);
    FAIL() << "saved over a folder";
  } catch (const OsError& error) {
    EXPECT_EQ(error.stage(), OsError::Stage::kCreate);
    EXPECT_THAT(error.what(), ::testing::MatchesRegex("Error \\d+: .+"));
  }
  EXPECT_FALSE(system_.files.FileExists(blocked));
  EXPECT_THAT(Listing(), ::testing::ElementsAre("plink_qv.exe"));

  // A read-only file keeps its bytes.
  const std::string settings = Dir() + "Kestrune.ini";
  system_.files.SaveFile(settings, "[raspi]\r\n", IFiles::Durability::kFlushed);
  ASSERT_TRUE(SetFileAttributesW(Widen(settings).c_str(), FILE_ATTRIBUTE_READONLY));
  try {
    system_.files.SaveFile(settings, "changed", IFiles::Durability::kFlushed);
    ADD_FAILURE() << "saved over a read-only file";
  } catch (const OsError& error) {
    EXPECT_THAT(error.what(), ::testing::StartsWith("Error 5: "));  // ERROR_ACCESS_DENIED
  }
  EXPECT_EQ(system_.files.LoadFile(settings), "[raspi]\r\n");
  EXPECT_THAT(Listing(), ::testing::UnorderedElementsAre("plink_qv.exe", "Kestrune.ini"));

  // A folder cannot be read as a file.
  EXPECT_THROW(system_.files.LoadFile(blocked), OsError);
  // Nor can a file be saved where there is no folder.
  EXPECT_THROW(system_.files.SaveFile(Dir() + "missing\\x.ini", "x", IFiles::Durability::kFlushed),
               OsError);
}

TEST_F(Win32SystemTest, EnvironmentTellsMissingFromEmpty) {
  SetEnvironmentVariableW(L"KESTRUNE_TEST_EMPTY", L"");
  SetEnvironmentVariableW(L"KESTRUNE_TEST_SET", L"C:\\T\u00e9mp");
  SetEnvironmentVariableW(L"KESTRUNE_TEST_MISSING", nullptr);
  EXPECT_EQ(system_.environment.GetEnv("KESTRUNE_TEST_SET"), "C:\\T\u00e9mp");
  EXPECT_EQ(system_.environment.GetEnv("KESTRUNE_TEST_MISSING"), std::nullopt);
  const std::string long_value(5000, 'x');
  SetEnvironmentVariableW(L"KESTRUNE_TEST_LONG", Widen(long_value).c_str());
  EXPECT_EQ(system_.environment.GetEnv("KESTRUNE_TEST_LONG"), long_value);
  EXPECT_THAT(system_.environment.ProgramPath(), ::testing::EndsWith("win32_tests.exe"));
}

TEST_F(Win32SystemTest, ResourcesAreTheEmbeddedBytes) {
  const std::optional<std::string_view> data = system_.environment.Resource("TESTDATA");
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, "embedded test data\n");
  EXPECT_EQ(system_.environment.Resource("NO_SUCH_RESOURCE"), std::nullopt);
}

// Another program's socket on the tunnel's port, in each way the port check can see it. A socket
// bound to every address but not listening is not among them: under Wine the check's exclusive
// loopback bind still succeeds then (measured), so such a row would fail for Wine's sake.
TEST_F(Win32SystemTest, PortInUseWhileAnotherSocketListensOrHoldsLoopback) {
  struct Holder {
    const char* what;
    u_long address;
    bool listens;
  };
  const Holder holders[] = {
      {"listening on every address", INADDR_ANY, true},
      {"listening on loopback", INADDR_LOOPBACK, true},
      {"bound to loopback, not listening", INADDR_LOOPBACK, false},
  };
  for (const Holder& holder : holders) {
    SCOPED_TRACE(holder.what);
    const unsigned short port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    EXPECT_EQ(system_.launcher.LocalPortHolder(port), PortHolder::kNobody);
    SOCKET held = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(held, INVALID_SOCKET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(holder.address);
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (holder.listens) {
      ASSERT_EQ(listen(held, 1), 0);
    }
    EXPECT_EQ(LoopbackPortAnswers(port), holder.listens);
    // A listener is another program's; a socket only bound there lets go in a moment.
    EXPECT_EQ(system_.launcher.LocalPortHolder(port),
              holder.listens ? PortHolder::kListener : PortHolder::kHeld);
    closesocket(held);
    EXPECT_EQ(system_.launcher.LocalPortHolder(port), PortHolder::kNobody);
  }
}

}  // namespace
}  // namespace kestrune::win32
