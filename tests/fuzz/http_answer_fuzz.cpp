// Fuzzes the NAS's first answer: any bytes, cut anywhere, must read the same as when they come
// whole, and no Location may lead the tunnel to a host that it does not name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "sshtool/nas_probe.h"
#include "sshtool/redirect.h"

namespace {

using kestrune::HttpAnswerReader;
using kestrune::Redirect;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "http_answer_fuzz: %s\n", what);
    std::abort();
  }
}

// A followed redirect goes to the same NAS: its Location must name one of the NAS's names.
void CheckRedirect(std::string_view location) {
  const kestrune::TunnelTarget target = kestrune::DefaultTarget();
  const Redirect redirect = kestrune::ResolveRedirect(location, target);
  if (redirect.kind != Redirect::Kind::kFollow) return;
  const std::string lower = kestrune::AsciiLower(location);
  Check(lower.find("127.0.0.1") != std::string::npos ||
            lower.find("localhost") != std::string::npos ||
            lower.find("::1") != std::string::npos ||
            lower.find(target.nas_host) != std::string::npos,
        "a redirect is followed to a host the Location does not name");
  Check(redirect.scheme == "http" || redirect.scheme == "https", "followed to another scheme");
  Check(redirect.nas_port != 0, "followed to port 0");
  Check(!redirect.path.empty() && redirect.path.front() == '/', "a path that is not absolute");
  Check(redirect.path.find('#') == std::string::npos, "the fragment went to the NAS");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte says where the answer is cut in two; the rest is the answer.
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t cut = data[0] % (bytes.size() + 1);

  HttpAnswerReader whole;
  whole.Feed(bytes);
  HttpAnswerReader halves;
  halves.Feed(bytes.substr(0, cut));
  halves.Feed(bytes.substr(cut));
  Check(whole.state() == halves.state(), "the state depends on where the answer was cut");
  if (whole.state() == HttpAnswerReader::State::kComplete) {
    Check(whole.status() == halves.status(), "the status depends on the cut");
    Check(whole.location() == halves.location(), "the Location depends on the cut");
    Check(whole.status() >= 100 && whole.status() <= 599, "a status out of range");
    if (whole.location()) {
      Check(whole.location()->find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
            "a Location with a line end or a NUL");
      CheckRedirect(*whole.location());
    }
  }
  CheckRedirect(bytes);
  return 0;
}
