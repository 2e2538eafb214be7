// Types a key's passphrase into plink's input when the tunnel's machine says so, and ends it.
#pragma once

#include <string>
#include <vector>

#include "base/secret.h"
#include "platform/win32/handles.h"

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
  // end, to see whether plink read what was typed.
  PromptTyper(unique_handle input, unique_handle unread, std::vector<Secret> forms);

  int forms() const { return static_cast<int>(forms_.size()); }
  // Types form `form` with its line end, and wipes it. False when it could not be typed whole:
  // the input is then ended, as plink would take a part as the answer.
  bool Type(int form);
  // True while typed bytes wait in the pipe, or when the pipe cannot be asked: they may still be
  // in it.
  bool Unread() const;
  // Wipes what is left to type and ends plink's input.
  void End();

 private:
  unique_handle input_;
  unique_handle unread_;
  std::vector<Secret> forms_;
};

}  // namespace kestrune::win32
