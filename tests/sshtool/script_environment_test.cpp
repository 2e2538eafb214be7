// The registration script reads exactly the environment variables the program sets for it.
#include "sshtool/script_environment.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <string_view>

#include "plink_script.h"

namespace kestrune {
namespace {

bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The program's own variables the script reads: as !NAME!, %NAME% or "defined NAME". cmd's own
// (ERRORLEVEL and the like) carry no KESTRUNE_ prefix and are not counted.
std::set<std::string> VariablesRead(std::string_view script) {
  std::set<std::string> names;
  for (std::size_t at = script.find("KESTRUNE_"); at != std::string_view::npos;
       at = script.find("KESTRUNE_", at + 1)) {
    std::size_t end = at;
    while (end < script.size() && NameChar(script[end])) ++end;
    const std::string name(script.substr(at, end - at));
    const char before = at > 0 ? script[at - 1] : ' ';
    const char after = end < script.size() ? script[end] : ' ';
    const bool expanded = (before == '!' && after == '!') || (before == '%' && after == '%');
    const bool tested = at >= 8 && script.substr(at - 8, 8) == "defined ";
    EXPECT_TRUE(expanded || tested) << name << " is named but not read as a variable";
    names.insert(name);
    at = end;
  }
  return names;
}

TEST(ScriptEnvironmentTest, TheScriptReadsTheVariablesTheProgramSets) {
  EXPECT_EQ(VariablesRead(kPlinkScriptText),
            (std::set<std::string>{kScriptDirectoryVariable, kScriptTargetVariable,
                                   kScriptPasswordFileVariable}));
}

}  // namespace
}  // namespace kestrune
