// The hidden tunnel against the fake plink: coming up, its verdicts, its end, and what it inherits.
#include "platform/win32/tunnel_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/failure.h"
#include "platform/win32/test_hooks.h"
#include "tests/support/poll.h"
#include "tests/win32/win32_test_support.h"

namespace kestrune::win32 {
namespace {

TEST_F(TunnelTest, ComesUpWithThePasswordFromThePipe) {
  const std::string password = "p\u00e4ss \"w&rd\" | <x> ^%!\\";
  const std::optional<TunnelOutcome> outcome = Settle(Request("listen", password));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->state, TunnelOutcome::State::kUp);
  EXPECT_EQ(system_.files.LoadFile(record_), password + "\n");
  EXPECT_NE(system_.launcher.LocalPortHolder(port_), PortHolder::kNobody);

  ASSERT_TRUE(EndTool());
  process_.reset();
  EXPECT_EQ(system_.launcher.LocalPortHolder(port_), PortHolder::kNobody);
  EXPECT_TRUE(system_.files.RemoveFile(tool_));  // nothing holds the tool any more
}

TEST_F(TunnelTest, AnEmptyPasswordIsNotHandedOver) {
  // No -pwfile at all: a key or Pageant may log in, and otherwise the host's refusal is shown.
  const std::optional<TunnelOutcome> outcome = Settle(Request("listen", ""));
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->state, TunnelOutcome::State::kUp);
  EXPECT_EQ(system_.files.LoadFile(record_), "<none>");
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
      // The SSH host's text that imitates the prompt, on each of plink's two outputs (which of
      // its lines are the host's is the log's and the prompt judge's tables), then its password
      // prompt.
      {"spoofbanner", utf8, State::kExited, "<end>"},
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
    EXPECT_EQ(system_.files.LoadFile(record_), "<none>" + c.answers);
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
    system_.launcher.StartTunnel(std::move(request), [](const TunnelOutcome&) {}, {});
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
      // The reason code is plink's; the host's own words in brackets are left out.
      {"nonas", TunnelOutcome::State::kNasUnreachable,
       "Forwarded connection refused by remote: Connect failed\n"},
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
  process_ = system_.launcher.StartTunnel(
      std::move(request), [&](const TunnelOutcome& o) { reports_.push_back(o); }, {});
  // The probe is under way once the NAS has taken its connection.
  ASSERT_TRUE(test::PollUntil(20s, [&] {
    return system_.files.LoadFile(record_).value_or("").find("accepted") != std::string::npos;
  })) << "the probe never came";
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
      process_ = system_.launcher.StartTunnel(
          Request(user, "pw"), [&](const TunnelOutcome& o) { reports_.push_back(o); }, {});
    }
    bool gone = false, port_free = false;
    process_->Terminate(1, 20s, [&](bool ended) {
      gone = ended;
      port_free = system_.launcher.LocalPortHolder(port_) == PortHolder::kNobody;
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
  process_ = system_.launcher.StartTunnel(Request("silent", "pw"), [](const TunnelOutcome&) {}, {});
  bool gone = false;
  process_->Terminate(1, 20s, [&](bool) { gone = true; });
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
  EXPECT_EQ(system_.files.LoadFile(record_), "pw\n socket unusable");
}

TEST_F(TunnelTest, AStartThatFailsAfterTheToolRunsEndsTheTool) {
  // The fault comes once the tool listens: it would hold the port until the program ends.
  test_hooks::tunnel_start_last_step = [&] {
    test::PollUntil(10s,
                    [&] { return system_.launcher.LocalPortHolder(port_) != PortHolder::kNobody; });
    throw LaunchError("injected");
  };
  try {
    system_.launcher.StartTunnel(Request("listen", "pw"), [](const TunnelOutcome&) {}, {});
    ADD_FAILURE() << "started";
  } catch (const LaunchError& error) {
    EXPECT_STREQ(error.what(), "injected");
  }
  test_hooks::tunnel_start_last_step = nullptr;
  EXPECT_EQ(system_.launcher.LocalPortHolder(port_), PortHolder::kNobody)
      << "the tool still holds the port";
  EXPECT_TRUE(system_.files.RemoveFile(tool_)) << "the tool still runs";
}

TEST_F(TunnelTest, DroppingTheOwnerDropsAVerdictStillOnItsWay) {
  bool called = false;
  process_ = system_.launcher.StartTunnel(Request("refuse", "pw"),
                                          [&](const TunnelOutcome&) { called = true; }, {});
  ASSERT_TRUE(process_);
  ASSERT_TRUE(mailbox_.WaitForPosted(30s)) << "no verdict was posted";
  process_.reset();
  mailbox_.RunUntil([] { return false; }, 500ms);
  EXPECT_FALSE(called);
}

// The link check: a second forward, to the SSH host's own SSH port, that the fake serves as
// FAKE_PLINK_CHECK says. Each check's connection is noted in record_ as it comes and goes.
class TunnelLinkCheckTest : public TunnelTest {
 protected:
  void TearDown() override {
    SetEnvironmentVariableW(L"FAKE_PLINK_CHECK", nullptr);
    TunnelTest::TearDown();
  }
  // A tunnel to "listen" with the check's forward, served `how`; `checked`: whether the request
  // names the forward as the link check's.
  TunnelRequest CheckedRequest(const wchar_t* how, bool checked) {
    SetEnvironmentVariableW(L"FAKE_PLINK_CHECK", how);
    TunnelRequest request = Request("listen", "pw");
    request.options.insert(request.options.end() - 1,
                           {"-L", std::to_string(check_port_) + ":127.0.0.1:22"});
    if (checked) request.check_port = check_port_;
    return request;
  }
  size_t Count(const std::string& note) {
    const std::string record = system_.files.LoadFile(record_).value_or("");
    size_t count = 0;
    for (size_t at = record.find(note); at != std::string::npos; at = record.find(note, at + 1))
      ++count;
    return count;
  }

  const unsigned short check_port_ = FreeLoopbackPort();
};

TEST_F(TunnelLinkCheckTest, TheHostsRefusalIsALiveLinkABytesAServedPortAndSilenceADeadOne) {
  struct Case {
    const wchar_t* how;
    std::chrono::milliseconds wait;
    LinkCheck found;
  } cases[] = {
      // A wait that outlasts the test's own: a verdict other than dead never comes from it.
      // The SSH host is there: it refused to connect to the check's port, and plink said so.
      {L"refuse", kLongProbeWait, LinkCheck::kAlive},
      // Something on the host serves that port: its answer says nothing of a refusal.
      {L"answer", kLongProbeWait, LinkCheck::kServed},
      {L"silent", 300ms, LinkCheck::kDead},
  };
  for (const Case& c : cases) {
    const std::string how = Narrow(c.how);
    TunnelRequest request = CheckedRequest(c.how, true);
    request.check_wait = c.wait;
    ASSERT_EQ(Settle(std::move(request))->state, TunnelOutcome::State::kUp) << how;
    // Twice: each check has a connection of its own, and a check that ended lets the next run.
    for (size_t round = 1; round <= 2; ++round) {
      process_->CheckLink();
      ASSERT_TRUE(mailbox_.RunUntil([&] { return checks_.size() == round; }, kSettleWait))
          << how << " round " << round << ": no result";
      EXPECT_EQ(checks_.back().first, c.found) << how << " round " << round;
      if (c.found == LinkCheck::kDead) {
        EXPECT_EQ(checks_.back().second.state, TunnelOutcome::State::kClosed) << how;
      }
      EXPECT_EQ(Count(" check accepted"), round) << how;
      // The check's connection does not outlive its result.
      if (c.how != std::wstring(L"refuse")) {
        EXPECT_TRUE(test::PollUntil(10s, [&] { return Count(" check closed") == round; }))
            << how << " round " << round << ": the check's connection is still open";
      }
    }
    // A check tells the window about the link; the tunnel itself goes on.
    EXPECT_EQ(reports_.size(), 1u) << how;
    EXPECT_NE(system_.launcher.LocalPortHolder(port_), PortHolder::kNobody) << how;
    Release();
  }
}

TEST_F(TunnelLinkCheckTest, AnAnswerThatComesBeforeTheFirstLookStillCounts) {
  // On loopback the far end may answer before the watcher first looks at the new connection.
  TunnelRequest request = CheckedRequest(L"answer", true);
  request.check_wait = kLongProbeWait;
  ASSERT_EQ(Settle(std::move(request))->state, TunnelOutcome::State::kUp);
  test_hooks::check_connect_begun = [&] {
    test::PollUntil(10s, [&] { return Count(" check accepted") == 1; });
    Sleep(300);  // the greeting's way back through loopback
  };
  process_->CheckLink();
  const bool came = mailbox_.RunUntil([&] { return !checks_.empty(); }, kSettleWait);
  test_hooks::check_connect_begun = nullptr;
  ASSERT_TRUE(came) << "the answer was taken and never counted";
  EXPECT_EQ(checks_.front().first, LinkCheck::kServed);
}

TEST_F(TunnelLinkCheckTest, WithoutTheChecksForwardACheckDoesNothing) {
  // plink has the forward, but the request does not name it as the link check's.
  TunnelRequest request = CheckedRequest(L"answer", false);
  request.check_wait = 300ms;
  ASSERT_EQ(Settle(std::move(request))->state, TunnelOutcome::State::kUp);
  process_->CheckLink();
  // Longer than the check's wait, were there one.
  mailbox_.RunUntil([] { return false; }, 1500ms);
  EXPECT_TRUE(checks_.empty());
  EXPECT_EQ(Count(" check accepted"), 0u);
  EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(TunnelLinkCheckTest, DroppingTheOwnerDuringACheckDropsItsResultAndItsConnection) {
  TunnelRequest request = CheckedRequest(L"silent", true);
  request.check_wait = kLongProbeWait;
  ASSERT_EQ(Settle(std::move(request))->state, TunnelOutcome::State::kUp);
  process_->CheckLink();
  ASSERT_TRUE(test::PollUntil(20s, [&] { return Count(" check accepted") == 1; }))
      << "the check never came";
  process_.reset();
  EXPECT_TRUE(test::PollUntil(10s, [&] { return Count(" check closed") == 1; }))
      << "the check's connection outlived its owner";
  mailbox_.RunUntil([] { return false; }, 0ms);
  EXPECT_TRUE(checks_.empty());
  EXPECT_EQ(reports_.size(), 1u);
}

}  // namespace
}  // namespace kestrune::win32
