// Connect, when the NAS answers with a redirect: which ones the tunnel follows, and with
// which values it starts again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/form_rig.h"
#include "sshtool/plink.h"

namespace kestrune::testing {
namespace {

using ::testing::ElementsAre;

// Which hops are followed is the trail's rule (tests/sshtool/redirect_test.cpp); here only what
// the window does with each verdict: restart the tunnel, open the browser, or show the box.
TEST_F(FormTest, RedirectsRestartTheTunnelWhereTheTrailLeads) {
  using State = TunnelOutcome::State;
  const std::string kEnd = "terminate 1 wait 5000";
  const std::string kStart = "start " + kTool;

  struct Case {
    const char* name;
    std::vector<std::string> locations;  // each answered by the tunnel the one before led to
    State last;                          // the final tunnel's verdict, if it gets that far
    std::vector<std::string> forwards;   // every tunnel's -L, in order
    std::vector<std::string> probes;     // every tunnel's first page
    std::string opened;                  // the browser's address; "" for none
    std::string problem;                 // the message shown; "" for none
  } cases[] = {
      {"to another port",
       {"http://127.0.0.1:5000/"},
       State::kUp,
       {"9999:192.168.42.2:80", "9999:192.168.42.2:5000"},
       {"/", "/"},
       "http://127.0.0.1:9999/",
       ""},
      {"to https on 443, with a path and a query",
       {"https://localhost/webman/index.cgi?lang=en#top"},
       State::kUp,
       {"9999:192.168.42.2:80", "9999:192.168.42.2:443"},
       {"/", "/webman/index.cgi?lang=en"},
       "https://127.0.0.1:9999/webman/index.cgi?lang=en",
       ""},
      {"within the tunnel's reach",
       {"/login.html"},
       State::kUp,
       {"9999:192.168.42.2:80"},
       {"/"},
       "http://127.0.0.1:9999",
       ""},
      {"to another host",
       {"http://192.168.42.3:8080/"},
       State::kUp,
       {"9999:192.168.42.2:80"},
       {"/"},
       "",
       RedirectOutOfReachMessage("http://192.168.42.3:8080/", false, kIni, MAX_REDIRECT_HOPS)},
      {"there and back",
       {"http://127.0.0.1:5000/", "http://127.0.0.1:80/"},
       State::kUp,
       {"9999:192.168.42.2:80", "9999:192.168.42.2:5000"},
       {"/", "/"},
       "",
       RedirectOutOfReachMessage("http://127.0.0.1:80/", true, kIni, MAX_REDIRECT_HOPS)},
      {"followed to a NAS port that does not answer",
       {"http://127.0.0.1:5000/"},
       State::kNasUnreachable,
       {"9999:192.168.42.2:80", "9999:192.168.42.2:5000"},
       {"/", "/"},
       "",
       NasUnreachableMessage("192.168.42.2:5000", std::nullopt)},
  };
  for (const Case& c : cases) {
    FormRig rig;
    rig.Shown();
    rig.Type("10.0.0.7", "pi", "first");
    rig.form.bConnectClick();
    // Each restart logs in as the Connect did, whatever the field holds by then.
    rig.view.texts[Edit::kPassword] = " again ";
    bool stopped = false;
    for (const std::string& location : c.locations) {
      const std::size_t started = rig.launcher.tunnels.size();
      Report(rig.launcher, State::kRedirected, location);
      Gone(rig.launcher);
      if (rig.launcher.tunnels.size() == started) {
        stopped = true;
        break;
      }
    }
    if (!stopped) Report(rig.launcher, c.last);

    std::vector<std::string> forwards, probes;
    for (const TunnelRequest& request : rig.launcher.tunnels) {
      forwards.push_back(ForwardOf(request));
      probes.push_back(request.probe.path);
      EXPECT_EQ(request.probe.host_header, "127.0.0.1:9999") << c.name;
      EXPECT_EQ(request.password.view(), "first") << c.name;
      EXPECT_EQ(request.destination.back(), "10.0.0.7") << c.name;
    }
    EXPECT_EQ(forwards, c.forwards) << c.name;
    EXPECT_EQ(probes, c.probes) << c.name;
    EXPECT_EQ(rig.launcher.tunnels.back().probe.kind,
              c.forwards.back().ends_with(":443") ? NasProbe::Kind::kTls : NasProbe::Kind::kHttp)
        << c.name;
    // Each restart ends the tunnel before; the last one stays, whatever the verdict.
    std::vector<std::string> lifecycle;
    for (const std::string& line : rig.log) {
      if (line == kEnd || line == kStart) lifecycle.push_back(line);
    }
    std::vector<std::string> expected{kStart};
    for (std::size_t i = 1; i < c.forwards.size(); ++i) {
      expected.push_back(kEnd);
      expected.push_back(kStart);
    }
    EXPECT_EQ(lifecycle, expected) << c.name;
    EXPECT_TRUE(rig.form.TunnelStarted()) << c.name;
    EXPECT_FALSE(rig.view.busy) << c.name;

    std::vector<std::string> opened;
    for (const std::string& line : rig.log) {
      if (line.rfind("open ", 0) == 0) opened.push_back(line.substr(5));
    }
    EXPECT_EQ(opened,
              c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened})
        << c.name;
    EXPECT_EQ(rig.view.problems,
              c.problem.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.problem})
        << c.name;

    // The next Connect for another login goes where the settings file says again, from the start.
    rig.log.clear();
    rig.Type("10.0.0.7", "admin", "first");
    rig.form.bConnectClick();
    Gone(rig.launcher);
    EXPECT_EQ(ForwardOf(rig.launcher.tunnels.back()), "9999:192.168.42.2:80") << c.name;
    EXPECT_EQ(rig.launcher.tunnels.back().probe.path, "/") << c.name;
    Report(rig.launcher, State::kUp);
    EXPECT_THAT(rig.log, ::testing::Contains("open http://127.0.0.1:9999")) << c.name;
  }
}

TEST_F(FormTest, ARedirectRestartsWithWhatConnectTookNotWhatRegisterHostReadLater) {
  const std::string pin = "SHA256:HnS2LbRr0lBFYhVbrPJkxK8DmjP4Gy30bwg2JZeyyXc";
  const std::string keyfile = "C:\\Users\\me\\pi.ppk";
  disk.files[kIni] = "[raspi]\r\nkeyfile=pi.ppk\r\nhostkey=" + pin + "\r\n";
  disk.files[keyfile] = "PuTTY-User-Key-File-3: ssh-ed25519\r\nEncryption: none\r\n";
  Shown();
  Type("10.0.0.7", "pi", "at connect");
  form.bConnectClick();
  // Before the NAS's answer comes, the user types other values and registers another host.
  Type("10.0.0.99", "root", "later");
  form.bTrustClick();
  ASSERT_EQ(launcher.scripts.size(), 1u);
  disk.loads.clear();
  Report(launcher, TunnelOutcome::State::kRedirected, "http://127.0.0.1:5000/");
  Gone(launcher);

  ASSERT_EQ(launcher.tunnels.size(), 2u);
  const TunnelRequest& first = launcher.tunnels[0];
  const TunnelRequest& restart = launcher.tunnels[1];
  EXPECT_THAT(restart.destination, ElementsAre("-P", "22", "-l", "pi", "10.0.0.7"));
  EXPECT_EQ(restart.password.view(), "at connect");
  EXPECT_THAT(restart.options,
              ElementsAre("-load", "kestrune:no-such-session", "-ssh", "-no-trivial-auth", "-batch",
                          "-v", "-legacy-stdio-prompts", "-L", "9999:192.168.42.2:5000", "-L",
                          "50123:127.0.0.1:1", "-N", "-noagent", "-i", keyfile, "-hostkey", pin));
  EXPECT_EQ(ForwardOf(first), "9999:192.168.42.2:80");
  EXPECT_TRUE(disk.loads.empty()) << "the key file was read again for the restart";

  // The next Connect takes the fields as they are then.
  Report(launcher, TunnelOutcome::State::kUp);
  form.bConnectClick();
  Gone(launcher);
  ASSERT_EQ(launcher.tunnels.size(), 3u);
  EXPECT_THAT(launcher.tunnels[2].destination, ElementsAre("-P", "22", "-l", "root", "10.0.0.99"));
  EXPECT_EQ(launcher.tunnels[2].password.view(), "later");
}

}  // namespace
}  // namespace kestrune::testing
