// The password's owner: it moves, never copies, and leaves nothing behind where it was.
#include "base/secret.h"

#include <gtest/gtest.h>

#include <cstddef>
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

// True when any four successive characters of `text` appear among the bytes that make up `owner`.
// A moved-from string keeps its object (and with it a short text's inline buffer) alive, and the
// standard lets a test read any object's bytes as unsigned char; libstdc++'s move overwrites only
// the first character there, so a piece of the text shows what a missing wipe left behind.
template <typename Owner>
bool HoldsPieceOf(const Owner& owner, const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&owner);
  const std::string held(bytes, bytes + sizeof(Owner));
  for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
    if (held.find(text.substr(i, 4)) != std::string::npos) return true;
  }
  return false;
}

TEST(SecretTest, MovingLeavesNothingInTheSource) {
  // A short text lives inside the string object itself: the object's bytes must not hold it. It
  // fills the inline buffer of libstdc++ and MSVC (15 characters).
  const std::string text = "secret-password";
  std::string typed = text;
  Secret first(std::move(typed));
  EXPECT_TRUE(typed.empty());
  EXPECT_FALSE(HoldsPieceOf(typed, text)) << "the taken string was not wiped";
  EXPECT_EQ(first.view(), text);

  Secret second(std::move(first));
  EXPECT_TRUE(first.empty());
  EXPECT_FALSE(HoldsPieceOf(first, text)) << "the moved-from Secret was not wiped";
  EXPECT_EQ(second.view(), text);

  Secret third;
  third = std::move(second);
  EXPECT_TRUE(second.empty());
  EXPECT_FALSE(HoldsPieceOf(second, text)) << "the Secret moved away by assignment was not wiped";
  EXPECT_EQ(third.view(), text);
  third.Wipe();
  EXPECT_TRUE(third.empty());
  EXPECT_FALSE(HoldsPieceOf(third, text)) << "Wipe left the text";
}

TEST(SecretTest, ALongTextKeepsOneHeapBufferThatIsWipedInPlace) {
  // A long text lives on the heap, where the string object's bytes only point: a copy made on
  // the way and freed unwiped would stay in the heap, so the one buffer must travel whole.
  const std::string text(100, 'p');
  std::string typed = text;
  const char* buffer = typed.data();
  Secret first(std::move(typed));
  EXPECT_EQ(first.view().data(), buffer) << "the taken string was copied";
  Secret second(std::move(first));
  EXPECT_EQ(second.view().data(), buffer) << "a move copied the text";
  Secret third;
  third = std::move(second);
  ASSERT_EQ(third.view().data(), buffer) << "a move by assignment copied the text";
  EXPECT_EQ(third.view(), text);
  // Wipe keeps the buffer and zeroes it: one that is freed instead fails here (under the
  // sanitizers at once, as a read of freed memory).
  third.Wipe();
  EXPECT_TRUE(third.empty());
  for (std::size_t i = 0; i < text.size(); ++i) ASSERT_EQ(buffer[i], '\0') << i;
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
