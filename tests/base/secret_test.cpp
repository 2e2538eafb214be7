// The password's owner: it moves, never copies, and leaves nothing behind where it was.
#include "base/secret.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "sshtool/launch.h"

namespace kestrune {
namespace {

// A copy would be a second owner that nobody wipes.
static_assert(!std::is_copy_constructible_v<Secret> && !std::is_copy_assignable_v<Secret>);
static_assert(std::is_nothrow_move_constructible_v<Secret>);
static_assert(!std::is_copy_constructible_v<TunnelRequest>);
static_assert(!std::is_copy_constructible_v<ScriptRequest>);
// What a tunnel's watcher keeps for as long as the tunnel runs can be copied, so no Secret is in
// it.
static_assert(std::is_copy_constructible_v<TunnelWatch>);

TEST(SecretTest, MovingLeavesNothingInTheSource) {
  // Short texts live inside the string object itself, long ones on the heap: both must go.
  for (const std::string& text : {std::string("pw"), std::string(100, 'p')}) {
    std::string typed = text;
    Secret first(std::move(typed));
    EXPECT_TRUE(typed.empty());
    EXPECT_EQ(first.view(), text);

    Secret second(std::move(first));
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second.view(), text);

    Secret third;
    third = std::move(second);
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(third.view(), text);
    third.Wipe();
    EXPECT_TRUE(third.empty());
  }
}

// Fills a string of `Char` beyond what it keeps, wipes it and checks every character.
template <typename Char>
void ExpectWholeBufferWiped() {
  std::basic_string<Char> text(64, Char('s'));
  const Char* buffer = text.data();
  text.resize(3);  // the characters beyond the size are still there
  WipeString(text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(text.data(), buffer) << "the buffer moved: the test below would read freed memory";
  for (int i = 0; i < 64; ++i) EXPECT_EQ(buffer[i], Char(0)) << i;
}

TEST(SecretTest, WipingClearsTheWholeBuffer) {
  ExpectWholeBufferWiped<char>();
  // The Win32 layer's UTF-16 buffers: every byte of each wide character.
  ExpectWholeBufferWiped<wchar_t>();
  ExpectWholeBufferWiped<char16_t>();
}

}  // namespace
}  // namespace kestrune
