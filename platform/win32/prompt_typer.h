// Answers plink's questions through its standard input: the key's passphrase once, "no" to all
// else.
#pragma once

#include <string_view>

#include "base/secret.h"
#include "platform/win32/handles.h"

namespace kestrune::win32 {

class PromptTyper {
 public:
  // `input` is the write end of plink's standard input; plink has no console, so its prompts
  // come on its output and read their answers from there.
  PromptTyper(unique_handle input, Secret passphrase);

  // Looks at what plink has printed so far and answers the question it waits at, if any. After
  // the first answer plink's input ends: any later question reads its end, which plink takes
  // as "abandon the connection", so nothing is ever asked twice.
  void Consider(std::string_view output);

  // True once the input has ended.
  bool done() const { return !input_; }

 private:
  unique_handle input_;
  Secret passphrase_;
};

}  // namespace kestrune::win32
