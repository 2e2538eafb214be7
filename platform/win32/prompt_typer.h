// Types a key's passphrase at plink's own prompt, and ends plink's input at anything else.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"
#include "platform/win32/deadline.h"
#include "platform/win32/handles.h"
#include "sshtool/plink_output.h"

namespace kestrune::win32 {

// The forms of a passphrase to type, in order: the ANSI code page's first, as PuTTYgen on Windows
// saved it from its dialog, then UTF-8 where that differs. Only UTF-8 when a character has no
// ANSI form.
std::vector<Secret> PassphraseForms(const Secret& utf8);

// How many bytes plink's input pipe holds, so that a write never waits for plink.
inline constexpr unsigned long kPromptInputRoom = 64 * 1024;

class PromptTyper {
 public:
  // `input` is the write end of plink's standard input, `unread` a handle of our own on its read
  // end (to see whether plink read what was typed); `comment` names the key as plink's prompt
  // does.
  PromptTyper(unique_handle input, unique_handle unread, std::vector<Secret> forms,
              std::string comment);

  enum class Verdict { kFine, kLeftUnread };
  // Looks at all plink has printed on its standard output and its log, and types the next form
  // at plink's own prompt or ends the input. kLeftUnread when typed bytes have waited unread in
  // the pipe for too long: plink must then be ended, so nothing else ever reads them.
  Verdict Answer(std::string_view prompts, const PlinkLog& log);

  // Wipes what is left to type and ends plink's input.
  void End();

 private:
  // How long typed bytes may wait in the pipe for plink, which reads at once at its prompt.
  static constexpr std::chrono::milliseconds kReadWait{2000};

  unique_handle input_;
  unique_handle unread_;
  std::vector<Secret> forms_;
  std::string comment_;
  int typed_ = 0;
  std::optional<Deadline> read_by_;
};

}  // namespace kestrune::win32
