// Fuzzes when the passphrase is typed: whatever plink's two streams hold, and wherever the pipe
// cuts them, it is typed only at plink's own prompt.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sshtool/plink_prompts.h"

namespace {

using kestrune::PlinkLog;
using kestrune::PromptAnswer;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "prompt_fuzz: %s\n", what);
    std::abort();
  }
}

constexpr std::string_view kComment = "my key";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Three bytes steer: how many forms were typed and are left, where standard output ends and
  // standard error begins, and where the pipe cuts standard error in two.
  const int typed = data[0] & 1;
  const int forms = 1 + ((data[0] >> 1) & 1);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::string_view prompts = rest.substr(0, data[1] % (rest.size() + 1));
  const std::string_view errors = rest.substr(prompts.size());
  const std::size_t cut = data[2] % (errors.size() + 1);

  PlinkLog whole;
  whole.Append(errors);
  PlinkLog halves;
  halves.Append(errors.substr(0, cut));
  halves.Append(errors.substr(cut));
  Check(whole.lines() == halves.lines() && whole.open_line() == halves.open_line(),
        "plink's lines depend on where the pipe cut them");

  const PromptAnswer answer = kestrune::NextPromptAnswer(prompts, whole, kComment, typed, forms);
  Check(answer == kestrune::NextPromptAnswer(prompts, halves, kComment, typed, forms),
        "the answer depends on where the pipe cut standard error");
  if (answer != PromptAnswer::kType) return 0;
  const std::string prompt = kestrune::PassphrasePrompt(kComment);
  Check(typed < forms, "typed with no form left");
  if (typed == 0) {
    Check(prompts == prompt, "typed where standard output is not exactly plink's prompt");
  } else {
    Check(prompts == prompt + "\r\n" + prompt, "typed again where plink did not ask again");
  }
  return 0;
}
