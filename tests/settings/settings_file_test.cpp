// Tests how the settings file's name follows from the program's path.
#include "settings/settings_file.h"

#include <string>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(SettingsFileName, ReplacesTheLastExtensionOfTheProgramsName) {
  struct Case {
    std::string programPath;
    std::string fileName;
  };
  const Case cases[] = {
      {"C:\\x\\Kestrune.exe", "Kestrune.ini"},
      {"Kestrune.exe", "Kestrune.ini"},
      {"Kestrune", "Kestrune.ini"},
      {"a.b.exe", "a.b.ini"},
      {"Prog.EXE", "Prog.ini"},
      {"name.", "name.ini"},
      // A leading dot does not begin an extension.
      {".exe", ".exe.ini"},
      {"C:\\tools\\.exe", ".exe.ini"},
      {"..exe", "..ini"},
      // Slash and colon separate like backslash, and whichever comes last counts.
      {"/usr/bin/kestrune", "kestrune.ini"},
      {"C:Kestrune.exe", "Kestrune.ini"},
      {"C:\\a/b:c.exe", "c.ini"},
      {"d:/a\\b/c\\Prog.exe", "Prog.ini"},
      // A dot in a directory name is not the program's extension.
      {"C:\\my.tools\\Kestrune", "Kestrune.ini"},
      {"./Kestrune", "Kestrune.ini"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SettingsFileName(c.programPath), c.fileName) << c.programPath;
  }
}

}  // namespace
}  // namespace kestrune
