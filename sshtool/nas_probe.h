// The NAS probe: the first bytes sent through a fresh tunnel (an http request as the browser
// sends it, or a TLS ClientHello) and what counts as the NAS answering them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "sshtool/launch.h"

namespace kestrune {

// The most a status line and its headers may take; a NAS that sends more is not answering sanely.
inline constexpr std::size_t MAX_ANSWER_HEAD = 64 * 1024;
// The Host line the browser sends to the tunnel's local end: "127.0.0.1:9999".
std::string BrowserHost(unsigned short local_port);

// The request the browser will send first, as the NAS probe sends it.
std::string ProbeRequest(const NasProbe& probe);

// Reads an HTTP answer's status line and headers from the bytes as they arrive.
class HttpAnswerReader {
 public:
  enum class State {
    kIncomplete,  // the blank line after the headers has not come yet
    kComplete,    // status and headers are read; later bytes are ignored
    kMalformed,   // not an HTTP answer, or a head longer than MAX_ANSWER_HEAD
  };

  // Takes the next bytes and says how far the answer is.
  State Feed(std::string_view bytes);

  State state() const { return state_; }
  // For kComplete: the status code, and the first Location header's value (trimmed).
  int status() const { return status_; }
  const std::optional<std::string>& location() const { return location_; }
  // kComplete with a redirect status (301, 302, 303, 307, 308) and a Location.
  bool IsRedirect() const;

 private:
  State Parse();

  std::string head_;
  State state_ = State::kIncomplete;
  int status_ = 0;
  std::optional<std::string> location_;
};

// A TLS ClientHello that any TLS server answers, with its ServerHello or with an alert: either
// is the NAS answering. TLS 1.2 suites with ECDHE, as every current server offers; no server name,
// since the NAS is reached by an address.
std::string TlsClientHello();

// The bytes the probe sends first: the ClientHello over TLS, else the browser's request.
std::string ProbeBytes(const NasProbe& probe);

// What counts as the NAS answering the probe: over TLS its first byte (the system's TLS is not
// used here), over http a whole head, or bytes that cannot begin one.
class ProbeAnswer {
 public:
  explicit ProbeAnswer(NasProbe::Kind kind) : tls_(kind == NasProbe::Kind::kTls) {}

  // Takes the next bytes; true once enough has come and the probe may stop reading.
  bool Take(std::string_view bytes);

  // Over http, how far the head was read; kIncomplete over TLS.
  HttpAnswerReader::State http() const { return reader_.state(); }
  // A redirect's Location, when the head was one.
  std::optional<std::string> redirect() const;

 private:
  bool tls_;
  HttpAnswerReader reader_;
};

}  // namespace kestrune
