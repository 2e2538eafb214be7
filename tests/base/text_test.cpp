// Trimming as the program defines it: codes 0 to 32 at either end, and nothing else.
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune {
namespace {

TEST(TrimTest, RemovesCodesUpToBlankOnly) {
  EXPECT_EQ(Trim(std::string("\x01\t\r\n pi \x1f\x20", 10)), "pi");
  EXPECT_EQ(Trim(std::string("\0a b\0", 5)), "a b");
  EXPECT_EQ(Trim("\x7f"
                 "x"
                 "\xc2\xa0"),
            "\x7f"
            "x"
            "\xc2\xa0");  // DEL and no-break space stay
  EXPECT_EQ(Trim("   "), "");
}

}  // namespace
}  // namespace kestrune
