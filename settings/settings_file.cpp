// Derives the settings file's name from the program's own path.
#include "settings/settings_file.h"

namespace kestrune {

std::string SettingsFileName(std::string_view programPath) {
  std::string_view name = programPath;
  if (const size_t separator = name.find_last_of("\\/:"); separator != std::string_view::npos) {
    name.remove_prefix(separator + 1);
  }
  // A leading dot marks a hidden-style name such as ".exe", not an extension.
  if (const size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
    name = name.substr(0, dot);
  }
  return std::string(name) + ".ini";
}

}  // namespace kestrune
