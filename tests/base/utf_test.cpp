// The one UTF-8/UTF-16 codec: well-formed text, bad bytes and lone surrogates.
#include "base/utf.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(UtfTest, ConvertsBothWaysAndCountsAsItConverts) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
    bool round_trip;  // UTF-16 back to UTF-8 gives the same bytes
  } cases[] = {
      {"", u"", true},
      {"pi@raspi", u"pi@raspi", true},
      {"j\xc3\xbcrgen \xe2\x82\xac", u"j\u00fcrgen \u20ac", true},
      {"\xf0\x9f\x94\x91", u"\U0001F511", true},
      // A lone surrogate, as a UTF-16 file or the system may hold, survives the trip.
      {"a\xed\xa0\x80z", std::u16string{u'a', char16_t(0xD800), u'z'}, true},
      // Bytes that begin no sequence become one U+FFFD each.
      {"a\xff\xc3z", u"a\uFFFD\uFFFDz", false},
      {"\xe2\x82", u"\uFFFD\uFFFD", false},
      {"\xc0\xaf", u"\uFFFD\uFFFD", false},                      // overlong "/"
      {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(Utf16Length(c.utf8), c.utf16.size()) << c.utf8;
    if (c.round_trip) {
      EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
    }
  }
}

TEST(UtfTest, EachConversionAllocatesItsResultOnceAtItsFinalSize) {
  // A string that grows leaves its earlier buffers in freed memory, unwiped, and the text may be
  // a password. With libstdc++ a reservation of 30 or more is exact, so a result that was never
  // regrown has no room to spare.
  const std::u16string cases[] = {
      std::u16string(40, u'p'),
      std::u16string(40, u'\u00e4'),                           // two bytes each
      std::u16string(40, u'\u20ac'),                           // three bytes each
      u"pw-" + std::u16string(30, u'\u20ac') + u"\U0001F511",  // mixed, and a pair
      std::u16string(40, char16_t(0xDC00)),                    // lone surrogates: three bytes each
  };
  for (const std::u16string& utf16 : cases) {
    const std::string utf8 = Utf16ToUtf8(utf16);
    EXPECT_EQ(utf8.capacity(), utf8.size()) << utf8;
    const std::u16string back = Utf8ToUtf16(utf8);
    EXPECT_EQ(back, utf16) << utf8;
  }
}

}  // namespace
}  // namespace kestrune
