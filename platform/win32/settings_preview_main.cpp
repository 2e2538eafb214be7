// The installer's settings reader: what Kestrune will use of a settings file, for the question.
//
// Usage: settings_preview.exe SETTINGS_FILE OUTPUT_FILE
// Exit code 0: OUTPUT_FILE holds the values (app/settings_preview.h); 1: the settings file could
// not be read, OUTPUT_FILE says why; 2: wrong arguments, or OUTPUT_FILE could not be written.
#include <windows.h>

#include <exception>
#include <optional>
#include <string>

#include "app/settings_preview.h"
#include "base/failure.h"
#include "platform/win32/errors.h"
#include "platform/win32/utf.h"
#include "platform/win32/win32_system.h"

int wmain(int argc, wchar_t** argv) {
  using kestrune::win32::Narrow;
  if (argc != 3) return 2;
  kestrune::win32::Win32Files files;
  const std::string output = Narrow(argv[2]);
  int code = 0;
  std::string bytes;
  try {
    const std::optional<std::string> content = files.LoadFile(Narrow(argv[1]));
    if (content) {
      bytes = kestrune::PreviewFileBytes(kestrune::PreviewSettings(*content));
    } else {
      code = 1;
      bytes = kestrune::PreviewFailureBytes(kestrune::win32::SystemMessage(ERROR_FILE_NOT_FOUND));
    }
  } catch (const kestrune::OsError& error) {
    code = 1;
    bytes = kestrune::PreviewFailureBytes(error.what());
  }
  try {
    // The installer's private folder; nothing else reads it, so it needs no flush.
    files.SaveFile(output, bytes, kestrune::IFiles::Durability::kScratch);
  } catch (const std::exception&) {
    return 2;
  }
  return code;
}
