// Register Host: the script's values, the copies it needs, and what is refused before it
// starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/form_rig.h"
#include "sshtool/plink.h"

namespace kestrune::testing {
namespace {

using ::testing::ElementsAre;

TEST_F(FormTest, RegisterHostPassesValuesThroughTheEnvironment) {
  Shown();
  Type(" host:2222 ", "we \"ird\" j\xc3\xbcrgen\\", "pw");
  form.bTrustClick();
  ASSERT_EQ(launcher.scripts.size(), 1u);
  const ScriptRequest& script = launcher.scripts[0];
  EXPECT_EQ(script.script, kScript);
  EXPECT_THAT(
      script.environment,
      ElementsAre(
          std::pair<std::string, std::string>{"KESTRUNE_DIR", kTemp},
          std::pair<std::string, std::string>{
              "KESTRUNE_TARGET",
              R"("-load" "kestrune:no-such-session" "-ssh" "-no-trivial-auth" "-P" "2222" "-l" "we \"ird\" j)"
              "\xc3\xbc"
              R"(rgen\\" "host")"}));
  EXPECT_EQ(script.password.view(), "pw");
}

TEST_F(FormTest, RegisterHostWritesMissingFilesAndRefusesUnusableValues) {
  Shown();
  disk.files.clear();
  Type("host", "pi", "pw");
  form.bTrustClick();
  EXPECT_THAT(log, ElementsAre("write " + kTool, "write " + kScript, "script " + kScript));

  for (const auto& [ip, password, message] :
       {std::tuple<std::string, std::string, std::string>{"a b", "pw", AddressFieldMessage()},
        {"host", "line\r\nbreak", PasswordCharactersMessage()}}) {
    log.clear();
    Type(ip, "pi", password);
    form.bTrustClick();
    EXPECT_THAT(log, ElementsAre("problem Register Host: " + message)) << ip;
  }
}

}  // namespace
}  // namespace kestrune::testing
