// The one conversion between UTF-8 and UTF-16 that every layer uses, with one rule for bad input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune {

// UTF-16 to UTF-8. An unpaired surrogate becomes the three-byte sequence of its own value (as
// WTF-8 does), so that Utf8ToUtf16 gives back the very same code units: a name read from a
// UTF-16 file or from the system reaches the system again unchanged.
// The result is allocated once, at its final size, so that converting a password leaves no
// partial copy in freed memory; the caller wipes the result (WipeString).
std::string Utf16ToUtf8(std::u16string_view utf16);

// UTF-8 to UTF-16. A byte that does not begin a well-formed sequence becomes U+FFFD, one for
// each such byte; the three-byte sequences of surrogates (see above) give their code unit back.
// Allocated once, as Utf16ToUtf8.
std::u16string Utf8ToUtf16(std::string_view utf8);

// The number of UTF-16 code units Utf8ToUtf16 would give, without building the text.
std::size_t Utf16Length(std::string_view utf8);

}  // namespace kestrune
