// The Win32 layer for real: files, resources, environment, ports, processes and command lines.
#include <winsock2.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>
#include <condition_variable>

#include "base/failure.h"
#include "platform/win32/handles.h"
#include "platform/win32/net.h"
#include "platform/win32/test_hooks.h"
#include "platform/win32/tunnel_process.h"
#include "sshtool/command_line.h"
#include "platform/win32/utf.h"
#include "platform/win32/win32_system.h"
#include "sshtool/command_line.h"

namespace kestrune::win32 {
namespace {

using namespace std::chrono_literals;

// Work posted "to the window" lands in a queue the test thread runs, as a window would.
class Mailbox {
 public:
  PostToWindow poster() {
    return [this](std::function<void()> work) {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
      ready_.notify_all();
    };
  }
  // Runs posted work until `done` holds or `limit` has passed.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return false;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
    return true;
  }
  // Waits until work has been posted, without running it; true when some arrived in `limit`.
  bool WaitForPosted(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return ready_.wait_for(lock, limit, [this] { return !queue_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

// A loopback port that nothing used a moment ago, so that tests running side by side (ctest -j)
// never share one.
unsigned short FreeLoopbackPort() {
  SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  unsigned short port = 0;
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  closesocket(probe);
  return port;
}

// A fresh folder whose name holds blanks and letters outside ASCII, removed afterwards.
class Win32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    static int serial = 0;
    dir_ = std::wstring(temp) + L"kestrune test \u00e4\u00f8\u4e2d " +
           std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial) + L"\\";
    ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr));
  }
  void TearDown() override {
    // The job holds on to the processes it saw, and with them their working folder.
    Release();
    owned_system_.reset();
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir_ + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring path = dir_ + found.cFileName;
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveDirectoryW(path.c_str());
        } else {
          DeleteFileW(path.c_str());
        }
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    EXPECT_TRUE(RemoveDirectoryW(dir_.c_str())) << ::testing::PrintToString(Listing());
  }
  std::string Dir() const { return Narrow(dir_); }
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir_ + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(Narrow(name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
  }
  // The test programs lie beside this one.
  static std::string Sibling(const std::string& name) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    return Narrow(path.substr(0, path.find_last_of(L"\\/") + 1)) + name;
  }

  virtual void Release() {}

  Mailbox mailbox_;
  std::unique_ptr<Win32System> owned_system_ = std::make_unique<Win32System>(mailbox_.poster());
  Win32System& system_ = *owned_system_;
  std::wstring dir_;
};

TEST_F(Win32Test, FilesRoundTripUnderPathsWithBlanksAndForeignLetters) {
  const std::string path = Dir() + "pl\u00efnk \u00e9t\u00e9.exe";
  const std::string bytes("MZ\0\xff\r\n binary", 13);
  EXPECT_FALSE(system_.FileExists(path));
  EXPECT_EQ(system_.LoadFile(path), std::nullopt);
  system_.SaveFile(path, bytes, ISystem::Durability::kFlushed);
  EXPECT_TRUE(system_.FileExists(path));
  EXPECT_EQ(system_.LoadFile(path), bytes);
  system_.SaveFile(path, "shorter", ISystem::Durability::kScratch);  // replacing truncates
  EXPECT_EQ(system_.LoadFile(path), "shorter");
  EXPECT_THAT(Listing(), ::testing::ElementsAre("pl\u00efnk \u00e9t\u00e9.exe"));
  EXPECT_TRUE(system_.RemoveFile(path));
  EXPECT_FALSE(system_.FileExists(path));
  EXPECT_FALSE(system_.RemoveFile(path));
}

TEST_F(Win32Test, AFailedSaveLeavesNothingUnderTheNameAndNoDebris) {
  // A folder where the file should go: the save must fail, and cleanly.
  const std::string blocked = Dir() + "plink_qv.exe";
  ASSERT_TRUE(CreateDirectoryW(Widen(blocked).c_str(), nullptr));
  try {
    system_.SaveFile(blocked, "tool", ISystem::Durability::kFlushed);
    FAIL() << "saved over a folder";
  } catch (const OsError& error) {
    EXPECT_EQ(error.stage(), OsError::Stage::kCreate);
    EXPECT_THAT(error.what(), ::testing::MatchesRegex("Error \\d+: .+"));
  }
  EXPECT_FALSE(system_.FileExists(blocked));
  EXPECT_THAT(Listing(), ::testing::ElementsAre("plink_qv.exe"));

  // A read-only file keeps its bytes.
  const std::string settings = Dir() + "Kestrune.ini";
  system_.SaveFile(settings, "[raspi]\r\n", ISystem::Durability::kFlushed);
  ASSERT_TRUE(SetFileAttributesW(Widen(settings).c_str(), FILE_ATTRIBUTE_READONLY));
  try {
    system_.SaveFile(settings, "changed", ISystem::Durability::kFlushed);
    ADD_FAILURE() << "saved over a read-only file";
  } catch (const OsError& error) {
    EXPECT_THAT(error.what(), ::testing::StartsWith("Error 5: "));  // ERROR_ACCESS_DENIED
  }
  EXPECT_EQ(system_.LoadFile(settings), "[raspi]\r\n");
  EXPECT_THAT(Listing(), ::testing::UnorderedElementsAre("plink_qv.exe", "Kestrune.ini"));

  // A folder cannot be read as a file.
  EXPECT_THROW(system_.LoadFile(blocked), OsError);
  // Nor can a file be saved where there is no folder.
  EXPECT_THROW(system_.SaveFile(Dir() + "missing\\x.ini", "x", ISystem::Durability::kFlushed),
               OsError);
}

TEST_F(Win32Test, EnvironmentTellsMissingFromEmpty) {
  SetEnvironmentVariableW(L"KESTRUNE_TEST_EMPTY", L"");
  SetEnvironmentVariableW(L"KESTRUNE_TEST_SET", L"C:\\T\u00e9mp");
  SetEnvironmentVariableW(L"KESTRUNE_TEST_MISSING", nullptr);
  EXPECT_EQ(system_.GetEnv("KESTRUNE_TEST_SET"), "C:\\T\u00e9mp");
  EXPECT_EQ(system_.GetEnv("KESTRUNE_TEST_MISSING"), std::nullopt);
  const std::string long_value(5000, 'x');
  SetEnvironmentVariableW(L"KESTRUNE_TEST_LONG", Widen(long_value).c_str());
  EXPECT_EQ(system_.GetEnv("KESTRUNE_TEST_LONG"), long_value);
  EXPECT_THAT(system_.ProgramPath(), ::testing::EndsWith("win32_tests.exe"));
}

TEST_F(Win32Test, ResourcesAreTheEmbeddedBytes) {
  const std::optional<std::string_view> data = system_.Resource("TESTDATA");
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, "embedded test data\n");
  EXPECT_EQ(system_.Resource("NO_SUCH_RESOURCE"), std::nullopt);
}

// Another program's socket on the tunnel's port, in each way the port check can see it. A socket
// bound to every address but not listening is not among them: under Wine the check's exclusive
// loopback bind still succeeds then (measured), so such a row would fail for Wine's sake.
TEST_F(Win32Test, PortInUseWhileAnotherSocketListensOrHoldsLoopback) {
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
    EXPECT_FALSE(system_.LocalPortInUse(port));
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
    EXPECT_TRUE(system_.LocalPortInUse(port));
    closesocket(held);
    EXPECT_FALSE(system_.LocalPortInUse(port));
  }
}

TEST_F(Win32Test, TheProbeSendsAllOfARequestThatDoesNotFitTheSocketsBuffer) {
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(listener, INVALID_SOCKET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  // Far more than one send takes at once, so the rest has to wait until the NAS has read some.
  const std::string request = "GET / HTTP/1.1\r\nX-Pad: " + std::string(8 << 20, 'a') + "\r\n\r\n";
  // A NAS that answers only once the whole request has come, as a real one does.
  std::size_t received = 0;
  std::thread nas([&] {
    const SOCKET peer = accept(listener, nullptr, nullptr);
    if (peer == INVALID_SOCKET) return;
    std::vector<char> piece(64 * 1024);
    while (received < request.size()) {
      const int got = recv(peer, piece.data(), static_cast<int>(piece.size()), 0);
      if (got <= 0) break;
      received += static_cast<std::size_t>(got);
    }
    if (received == request.size()) {
      const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
      send(peer, answer, sizeof answer - 1, 0);
    }
    closesocket(peer);
  });
  const ProbeResult result = ProbeLoopback(ntohs(address.sin_port), request, 10s, {},
                                           [](std::string_view) { return true; });
  nas.join();
  closesocket(listener);
  EXPECT_EQ(received, request.size());
  EXPECT_EQ(result, ProbeResult::kAnswered);
}

TEST_F(Win32Test, ArgumentsArriveUnalteredThroughTheCommandLine) {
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
  std::wstring command_line = Widen(BuildCommandLine(program, hostile));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  ASSERT_TRUE(CreateProcessW(Widen(program).c_str(), command_line.data(), nullptr, nullptr, FALSE,
                             0, nullptr, nullptr, &startup, &created));
  unique_handle process(created.hProcess), thread(created.hThread);
  ASSERT_EQ(WaitForSingleObject(process.get(), 20000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(process.get(), &code);
  ASSERT_EQ(code, 0u);

  std::vector<std::string> received;
  const std::string bytes = system_.LoadFile(record).value_or("");
  for (size_t start = 0; start < bytes.size();) {
    const size_t end = bytes.find('\0', start);
    received.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(received, hostile);
}

TEST_F(Win32Test, EndingWaitsForAProcessThatIsSlowToGo) {
  // A handle that may wait but not end the process stands in for Windows' asynchronous ending:
  // the process goes on its own a moment later, and only then is it really gone.
  std::wstring line = Widen(QuoteArgument(Sibling("fake_plink.exe"))) + L" -l linger host";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &created));
  unique_handle full(created.hProcess), thread(created.hThread);
  unique_handle limited(OpenProcess(SYNCHRONIZE, FALSE, created.dwProcessId));
  ASSERT_TRUE(limited);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(EndAndWait(limited.get(), 1, 100ms));  // bounded: gives up
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(EndAndWait(limited.get(), 1, 20s));  // waits until it is really gone
  EXPECT_EQ(WaitForSingleObject(full.get(), 0), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(full.get(), &code);
  EXPECT_EQ(code, 0u);  // it went on its own: the limited handle could not end it

  EXPECT_TRUE(EndAndWait(full.get(), 1, 1s));  // an ended process needs nothing more
}

class TunnelTest : public Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    ASSERT_NE(port_, 0);
    record_ = Dir() + "record.txt";
    SetEnvironmentVariableW(L"FAKE_PLINK_RECORD", Widen(record_).c_str());
    tool_ = Dir() + "plink_qv.exe";
    ASSERT_TRUE(CopyFileW(Widen(Sibling("fake_plink.exe")).c_str(), Widen(tool_).c_str(), TRUE));
  }

  TunnelRequest Request(const std::string& user, const std::string& password) {
    TunnelRequest request;
    request.program = tool_;
    request.directory = Dir();
    request.options = {"-batch", "-v", "-L", std::to_string(port_) + ":192.168.42.2:80", "-N"};
    request.destination = {"-P", "22", "-l", user, "127.0.0.1"};
    request.password = Secret(std::string(password));
    request.local_port = port_;
    request.timeout = 10s;
    request.probe.host_header = "127.0.0.1:" + std::to_string(port_);
    return request;
  }

  // A probe's wait that outlasts Settle by far: a test that must not wait for the probe sets
  // it, so that a slow machine cannot pass for a probe that was waited out, nor the reverse.
  static constexpr std::chrono::milliseconds kLongProbeWait = std::chrono::minutes(2);
  static constexpr std::chrono::milliseconds kSettleWait = std::chrono::seconds(30);
  static_assert(kLongProbeWait > 2 * kSettleWait);

  // Starts the tunnel and waits for its verdict; later reports go to reports_.
  std::optional<TunnelOutcome> Settle(TunnelRequest request) {
    reports_.clear();
    process_ = system_.StartTunnel(std::move(request),
                                   [&](const TunnelOutcome& o) { reports_.push_back(o); });
    mailbox_.RunUntil([&] { return !reports_.empty(); }, kSettleWait);
    if (reports_.empty()) return std::nullopt;
    return reports_.front();
  }

  void Release() override {
    if (process_) EndTool();
    process_.reset();
  }

  // Ends the tool as a second Connect does, and runs the window's side until it has gone.
  bool EndTool() {
    bool gone = false;
    process_->Terminate(1, 10s, [&] { gone = true; });
    return mailbox_.RunUntil([&] { return gone; }, 20s);
  }

  const unsigned short port_ = FreeLoopbackPort();
  std::string record_, tool_;
  std::unique_ptr<IProcess> process_;
  std::vector<TunnelOutcome> reports_;
};

TEST_F(TunnelTest, ComesUpWithThePasswordFromThePipe) {
  const std::string password = "p\u00e4ss \"w&rd\" | <x> ^%!\\";
  const std::optional<TunnelOutcome> outcome = Settle(Request("listen", password));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->state, TunnelOutcome::State::kUp);
  EXPECT_EQ(system_.LoadFile(record_), password + "\n");
  EXPECT_TRUE(system_.LocalPortInUse(port_));

  ASSERT_TRUE(EndTool());
  process_.reset();
  EXPECT_FALSE(system_.LocalPortInUse(port_));
  EXPECT_TRUE(system_.RemoveFile(tool_));  // nothing holds the tool any more
}

TEST_F(TunnelTest, AnEmptyPasswordIsNotHandedOver) {
  // No -pwfile at all: a key or Pageant may log in, and otherwise the host's refusal is shown.
  const std::optional<TunnelOutcome> outcome = Settle(Request("listen", ""));
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->state, TunnelOutcome::State::kUp);
  EXPECT_EQ(system_.LoadFile(record_), "<none>");
  EndTool();
}

// A key with a passphrase: plink asks on its standard output and reads its input. Whatever the
// SSH host makes it print elsewhere, only its own prompt gets the passphrase.
TEST_F(TunnelTest, ThePassphraseIsTypedOnlyAtPlinksOwnPrompt) {
  using State = TunnelOutcome::State;
  const std::string utf8 = "right p\u00e4ss \"&|";
  const std::string ansi = "right p\xe4ss \"&|";
  // Where the ANSI code page has the letter, that form comes first, as PuTTYgen saves it.
  const bool ansi_first = GetACP() == 1252;
  const std::string both = ansi_first ? ansi + "\n" + utf8 + "\n" : utf8 + "\n";
  struct Case {
    const char* user;
    std::string passphrase;
    State state;
    std::string answers;  // what plink read, one line per question; <end> for its input's end
  } cases[] = {
      {"askkey", utf8, State::kUp, both},
      {"askansi", utf8, ansi_first ? State::kUp : State::kExited,
       ansi_first ? ansi + "\n" : utf8 + "\n<end>"},
      // Asked again after a wrong one, with no other form to try: the input ends.
      {"askkey", "wrong", State::kExited, "wrong\n<end>"},
      // A host key to confirm before the passphrase: never "y", never even "n".
      {"askhost", utf8, State::kExited, "<end>"},
      // The SSH host's text that imitates the prompt, then its password prompt.
      {"spoofbanner", utf8, State::kExited, "<end>"},
      {"spoofversion", utf8, State::kExited, "<end>"},
      {"spoofdebug", utf8, State::kExited, "<end>"},
      {"spoofki", utf8, State::kExited, "<end>"},
      {"spoofthenkey", utf8, State::kUp, both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.passphrase);
    TunnelRequest request = Request(c.user, "");
    request.options.erase(request.options.begin());  // no -batch: plink may ask
    request.passphrase = Secret(std::string(c.passphrase));
    request.key_comment = "test key";
    const std::optional<TunnelOutcome> outcome = Settle(std::move(request));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->state, c.state) << outcome->output;
    EXPECT_EQ(system_.LoadFile(record_), "<none>" + c.answers);
    Release();
  }
}

TEST_F(TunnelTest, APassphraseLeftUnreadEndsTheTool) {
  TunnelRequest request = Request("deaf", "");
  request.options.erase(request.options.begin());
  request.passphrase = Secret(std::string("s3cret"));
  request.key_comment = "test key";
  const std::optional<TunnelOutcome> outcome = Settle(std::move(request));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->state, TunnelOutcome::State::kInputUnread);
  EXPECT_EQ(outcome->prompts, "Passphrase for key \"test key\": ");
}

TEST_F(TunnelTest, AToolThatEndsEarlyReportsWhatItPrinted) {
  const std::optional<TunnelOutcome> outcome = Settle(Request("refuse", "wrong"));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->state, TunnelOutcome::State::kExited);
  EXPECT_EQ(outcome->exit_code, 1);
  EXPECT_THAT(outcome->output, ::testing::HasSubstr("Configured password was not accepted"));
}

TEST_F(TunnelTest, ASilentToolTimesOut) {
  TunnelRequest request = Request("silent", "pw");
  request.timeout = 1500ms;
  const std::optional<TunnelOutcome> outcome = Settle(std::move(request));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->state, TunnelOutcome::State::kTimedOut);
  EndTool();
}

TEST_F(TunnelTest, AChattyToolNeverBlocksOnItsOutput) {
  const std::optional<TunnelOutcome> outcome = Settle(Request("chatty", "pw"));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->state, TunnelOutcome::State::kUp);
  EXPECT_THAT(outcome->output, ::testing::HasSubstr("line 19999 of a long story"));
  EndTool();
}

TEST_F(TunnelTest, AMissingToolIsReportedWithTheSystemsReason) {
  TunnelRequest request = Request("listen", "pw");
  request.program = Dir() + "absent.exe";
  try {
    system_.StartTunnel(std::move(request), [](const TunnelOutcome&) {});
    ADD_FAILURE() << "started";
  } catch (const LaunchError& error) {
    EXPECT_THAT(error.what(), ::testing::StartsWith("Error 2: "));  // ERROR_FILE_NOT_FOUND
  }
}

TEST_F(TunnelTest, TheBrowserWaitsForOurOwnListenerAndForTheNas) {
  struct Case {
    const char* user;
    TunnelOutcome::State state;
    const char* output;
  } cases[] = {
      {"taken", TunnelOutcome::State::kPortTaken, "failed: Network error: Address already in use"},
      {"nonas", TunnelOutcome::State::kNasUnreachable,
       "Forwarded connection refused by remote: Connect failed [open failed]"},
      {"listen", TunnelOutcome::State::kUp, "Local port"},
      // The answer's head is read whole, in whatever pieces it comes; what is not an HTTP
      // answer counts as no answer, decided at once, not after the probe's wait.
      {"moved", TunnelOutcome::State::kRedirected, "Local port"},
      {"garbage", TunnelOutcome::State::kNasUnreachable, "Local port"},
      {"huge", TunnelOutcome::State::kNasUnreachable, "Local port"},
  };
  for (const Case& c : cases) {
    TunnelRequest request = Request(c.user, "pw");
    // Longer than Settle waits: a verdict that waited out the probe never arrives, while one
    // decided at once has all of Settle's time even on a loaded machine.
    request.probe.wait = kLongProbeWait;
    const std::optional<TunnelOutcome> outcome = Settle(std::move(request));
    ASSERT_TRUE(outcome) << c.user << ": no verdict; was the probe waited out?";
    EXPECT_EQ(outcome->state, c.state) << c.user;
    EXPECT_THAT(outcome->output, ::testing::HasSubstr(c.output)) << c.user;
    // The Host the browser will send, as the NAS saw it.
    EXPECT_EQ(outcome->location, c.state == TunnelOutcome::State::kRedirected
                                     ? "http://127.0.0.1:" + std::to_string(port_) + "/moved"
                                     : "")
        << c.user;
    Release();
  }
}

TEST_F(TunnelTest, TheNasProbeOverTlsAndOverHttpKnowsAnAnswerFromSilenceAndAReset) {
  struct Case {
    const char* user;
    NasProbe::Kind kind;
    TunnelOutcome::State state;
  } cases[] = {
      // Any TLS record back, a refusal included, is a TLS server answering.
      {"tlsnas", NasProbe::Kind::kTls, TunnelOutcome::State::kUp},
      // A connection kept open counts over TLS: the SSH host reached something there.
      {"mute", NasProbe::Kind::kTls, TunnelOutcome::State::kUp},
      {"mute", NasProbe::Kind::kHttp, TunnelOutcome::State::kNasUnreachable},
      {"reset", NasProbe::Kind::kTls, TunnelOutcome::State::kNasUnreachable},
      {"reset", NasProbe::Kind::kHttp, TunnelOutcome::State::kNasUnreachable},
  };
  for (const Case& c : cases) {
    TunnelRequest request = Request(c.user, "pw");
    request.probe.kind = c.kind;
    const std::optional<TunnelOutcome> outcome = Settle(std::move(request));
    ASSERT_TRUE(outcome) << c.user;
    EXPECT_EQ(outcome->state, c.state) << c.user << (c.kind == NasProbe::Kind::kTls ? " tls" : "");
    Release();
  }
}

TEST_F(TunnelTest, ClosingDuringTheProbeDoesNotWaitForASilentNas) {
  TunnelRequest request = Request("mute", "pw");
  request.probe.wait = kLongProbeWait;
  process_ = system_.StartTunnel(std::move(request),
                                 [&](const TunnelOutcome& o) { reports_.push_back(o); });
  // The probe is under way once the NAS has taken its connection.
  std::optional<std::string> record;
  for (int i = 0; i < 2000 && record.value_or("").find("accepted") == std::string::npos; ++i) {
    Sleep(10);
    record = system_.LoadFile(record_);
  }
  ASSERT_NE(record.value_or("").find("accepted"), std::string::npos) << "the probe never came";
  // As the window's close does: end the tool, then let go of its owner.
  const auto began = std::chrono::steady_clock::now();
  process_->Terminate(1, 0ms, nullptr);
  process_.reset();
  // The probe would wait for an answer until the end of its wait; the owner must not.
  EXPECT_LT(std::chrono::steady_clock::now() - began, kLongProbeWait / 2);
  mailbox_.RunUntil([] { return false; }, 0ms);
  EXPECT_TRUE(reports_.empty());
}

// A second Connect ends the tool and goes on at once: the window hears later that the tool has
// gone, and by then its port is free. The ended launch reports nothing more, not even a tool
// that ended before its verdict.
TEST_F(TunnelTest, EndingReturnsAtOnceAndTellsWhenTheToolHasGone) {
  for (const char* user : {"listen", "silent"}) {
    reports_.clear();
    if (std::string_view(user) == "listen") {
      ASSERT_EQ(Settle(Request(user, "pw"))->state, TunnelOutcome::State::kUp);
      reports_.clear();
    } else {
      process_ = system_.StartTunnel(Request(user, "pw"),
                                     [&](const TunnelOutcome& o) { reports_.push_back(o); });
    }
    bool gone = false, port_free = false;
    process_->Terminate(1, 20s, [&] {
      gone = true;
      port_free = !system_.LocalPortInUse(port_);
    });
    EXPECT_FALSE(gone) << user << ": told on the caller's own stack";
    ASSERT_TRUE(mailbox_.RunUntil([&] { return gone; }, 20s)) << user;
    EXPECT_TRUE(port_free) << user;
    ASSERT_TRUE(dynamic_cast<TunnelProcess&>(*process_).WaitForWatcher(10s)) << user;
    mailbox_.RunUntil([] { return false; }, 0ms);
    EXPECT_TRUE(reports_.empty()) << user << ": " << reports_.front().output;
    process_.reset();
  }

  // The window closes before the news comes: it never comes.
  process_ = system_.StartTunnel(Request("silent", "pw"), [](const TunnelOutcome&) {});
  bool gone = false;
  process_->Terminate(1, 20s, [&] { gone = true; });
  process_.reset();
  mailbox_.RunUntil([] { return false; }, 0ms);
  EXPECT_FALSE(gone);
}

TEST_F(TunnelTest, ATunnelThatEndsByItselfIsReportedOnceAndOneWeEndIsNot) {
  ASSERT_EQ(Settle(Request("drop", "pw"))->state, TunnelOutcome::State::kUp);
  mailbox_.RunUntil([&] { return reports_.size() > 1; }, 20s);
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[1].state, TunnelOutcome::State::kClosed);
  EXPECT_EQ(reports_[1].exit_code, 1);
  EXPECT_THAT(reports_[1].output,
              ::testing::HasSubstr("Remote side unexpectedly closed network connection"));
  Release();

  ASSERT_EQ(Settle(Request("listen", "pw"))->state, TunnelOutcome::State::kUp);
  process_->Terminate(1, 5s, nullptr);
  // Once the watcher is done, whatever it reported is in the mailbox: run it all, then count.
  ASSERT_TRUE(dynamic_cast<TunnelProcess&>(*process_).WaitForWatcher(10s));
  mailbox_.RunUntil([] { return false; }, 0ms);
  EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(TunnelTest, TheToolInheritsItsOwnPipesAndNothingElse) {
  // An inheritable socket in our process, as the NAS probe's would be by default.
  const unique_socket socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  ASSERT_TRUE(socket);
  const auto handle = reinterpret_cast<HANDLE>(socket.get());
  ASSERT_TRUE(SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  SetEnvironmentVariableW(L"FAKE_PLINK_SOCKET", std::to_wstring(socket.get()).c_str());
  const std::optional<TunnelOutcome> outcome = Settle(Request("sockets", "pw"));
  SetEnvironmentVariableW(L"FAKE_PLINK_SOCKET", nullptr);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->state, TunnelOutcome::State::kUp);
  EXPECT_EQ(system_.LoadFile(record_), "pw\n socket unusable");
}

TEST_F(TunnelTest, AStartThatFailsAfterTheToolRunsEndsTheTool) {
  // The fault comes once the tool listens: it would hold the port until the program ends.
  test_hooks::tunnel_start_last_step = [&] {
    for (int i = 0; i < 1000 && !system_.LocalPortInUse(port_); ++i) Sleep(10);
    throw LaunchError("injected");
  };
  try {
    system_.StartTunnel(Request("listen", "pw"), [](const TunnelOutcome&) {});
    ADD_FAILURE() << "started";
  } catch (const LaunchError& error) {
    EXPECT_STREQ(error.what(), "injected");
  }
  test_hooks::tunnel_start_last_step = nullptr;
  EXPECT_FALSE(system_.LocalPortInUse(port_)) << "the tool still holds the port";
  EXPECT_TRUE(system_.RemoveFile(tool_)) << "the tool still runs";
}

// The gates of the password pipe, against a real other process that connects first. The tool
// (or the script's) holds back until the stranger is done, so the stranger is surely first.
class PipeGateTest : public TunnelTest {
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
    for (int i = 0; i < 2000 && !(path = system_.LoadFile(pipe_path_)); ++i) Sleep(10);
    return path.value_or("");
  }

  // Another program of the same user, not started by us for this: reads the pipe and records
  // what it got.
  std::string Stranger(const std::string& pipe) {
    const std::string record = Dir() + "stranger.txt";
    SetEnvironmentVariableW(L"FAKE_PLINK_RECORD", Widen(record).c_str());
    std::wstring command =
        Widen(BuildCommandLine(Sibling("fake_plink.exe"), {"-pwfile", pipe, "-l", "reader"}));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &startup, &created);
    SetEnvironmentVariableW(L"FAKE_PLINK_RECORD", Widen(record_).c_str());
    if (!started) return "<not started>";
    const unique_process_information stranger = unique_process_information::Adopt(created);
    if (WaitForSingleObject(stranger.process.get(), 20000) != WAIT_OBJECT_0) {
      TerminateProcess(stranger.process.get(), 1);
      return "<still reading>";
    }
    return system_.LoadFile(record).value_or("<no record>");
  }

  void Go() { system_.SaveFile(go_, "", ISystem::Durability::kScratch); }

  std::string pipe_path_, go_;
};

TEST_F(PipeGateTest, OnlyOurOwnToolGetsTheTunnelsPassword) {
  reports_.clear();
  process_ = system_.StartTunnel(Request("late", "s3cret"),
                                 [&](const TunnelOutcome& o) { reports_.push_back(o); });
  const std::string pipe = WaitForPipePath();
  ASSERT_NE(pipe, "");
  EXPECT_EQ(Stranger(pipe), "<empty>") << "the stranger did not connect, or got the password";
  Go();
  mailbox_.RunUntil([&] { return !reports_.empty(); }, 30s);
  EXPECT_EQ(system_.LoadFile(record_), "s3cret\n");
}

TEST_F(PipeGateTest, OnlyTheScriptsToolGetsTheRegistrationsPassword) {
  const std::string script = Dir() + "register.bat";
  system_.SaveFile(script,
                   "@echo off\r\n\"" + Sibling("fake_plink.exe") +
                       "\" -pwfile \"%KESTRUNE_PWFILE%\" -l late\r\n",
                   ISystem::Durability::kScratch);
  ScriptRequest request;
  request.script = script;
  request.password = Secret(std::string("s3cret"));
  system_.RunScript(std::move(request));
  const std::string pipe = WaitForPipePath();
  ASSERT_NE(pipe, "");
  EXPECT_EQ(Stranger(pipe), "<empty>") << "the stranger did not connect, or got the password";
  Go();
  std::optional<std::string> got;
  for (int i = 0; i < 2000 && got.value_or("").empty(); ++i, Sleep(10))
    got = system_.LoadFile(record_);
  EXPECT_EQ(got, "s3cret\n");
  // The console ends once its tool has: then the folder can go.
  for (int i = 0; i < 500 && !system_.RemoveFile(script); ++i) Sleep(10);
}

TEST_F(TunnelTest, DroppingTheOwnerDropsAVerdictStillOnItsWay) {
  bool called = false;
  process_ =
      system_.StartTunnel(Request("refuse", "pw"), [&](const TunnelOutcome&) { called = true; });
  ASSERT_TRUE(process_);
  ASSERT_TRUE(mailbox_.WaitForPosted(30s)) << "no verdict was posted";
  process_.reset();
  mailbox_.RunUntil([] { return false; }, 500ms);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace kestrune::win32
