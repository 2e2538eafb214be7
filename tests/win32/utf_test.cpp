// The Win32 layer's conversions leave no copy of the text in this process's memory but their
// result.
#include "platform/win32/utf.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/secret.h"

namespace kestrune::win32 {
namespace {

constexpr unsigned char kMask = 0x5A;

// The test's text: letters of one, two and three UTF-8 bytes, built here rather than kept as a
// literal, so that the only copies in memory are the ones the conversions make.
char16_t PatternUnit(std::size_t i) {
  switch (i % 3) {
    case 0:
      return static_cast<char16_t>(u'a' + i % 26);
    case 1:
      return static_cast<char16_t>(0x0416 + i % 8);  // Cyrillic: two bytes
    default:
      return static_cast<char16_t>(0x20AC + i % 4);  // three bytes
  }
}

constexpr std::size_t kUnits = 90;

// Bytes `from` to `to` of the pattern's UTF-8 form (or of its UTF-16 form), each XOR kMask: the
// search below keeps no plain copy of what it looks for.
std::vector<unsigned char> MaskedUtf8(std::size_t from, std::size_t to) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i < kUnits; ++i) {
    const char16_t unit = PatternUnit(i);
    if (unit < 0x80) {
      bytes.push_back(static_cast<unsigned char>(unit) ^ kMask);
    } else if (unit < 0x800) {
      bytes.push_back(static_cast<unsigned char>(0xC0 | (unit >> 6)) ^ kMask);
      bytes.push_back(static_cast<unsigned char>(0x80 | (unit & 0x3F)) ^ kMask);
    } else {
      bytes.push_back(static_cast<unsigned char>(0xE0 | (unit >> 12)) ^ kMask);
      bytes.push_back(static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F)) ^ kMask);
      bytes.push_back(static_cast<unsigned char>(0x80 | (unit & 0x3F)) ^ kMask);
    }
  }
  return std::vector<unsigned char>(bytes.begin() + from, bytes.begin() + to);
}
std::vector<unsigned char> MaskedUtf16(std::size_t from, std::size_t to) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = from; i < to; ++i) {
    bytes.push_back(static_cast<unsigned char>(PatternUnit(i) & 0xFF) ^ kMask);
    bytes.push_back(static_cast<unsigned char>(PatternUnit(i) >> 8) ^ kMask);
  }
  return bytes;
}

// How many times the masked bytes occur, unmasked, in this process's committed, writable private
// memory: the heaps and the stacks. Read through ReadProcessMemory, which fails instead of
// faulting on a page that went away, into a buffer that is itself left out.
std::size_t CopiesInMemory(const std::vector<unsigned char>& masked) {
  constexpr std::size_t kChunk = 1 << 20;
  auto* buffer = static_cast<unsigned char*>(
      ::VirtualAlloc(nullptr, kChunk, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (buffer == nullptr) return SIZE_MAX;
  std::size_t found = 0;
  MEMORY_BASIC_INFORMATION info{};
  for (auto* at = static_cast<unsigned char*>(nullptr);
       ::VirtualQuery(at, &info, sizeof info) == sizeof info;
       at = static_cast<unsigned char*>(info.BaseAddress) + info.RegionSize) {
    const auto* base = static_cast<const unsigned char*>(info.BaseAddress);
    const bool wanted = info.State == MEM_COMMIT && info.Type == MEM_PRIVATE &&
                        (info.Protect & (PAGE_READWRITE | PAGE_WRITECOPY)) != 0 &&
                        (info.Protect & PAGE_GUARD) == 0 && base != buffer;
    // Chunks overlap by the needle's length, so a copy across a border is found once.
    for (std::size_t offset = 0; wanted && offset < info.RegionSize;
         offset += kChunk - masked.size()) {
      const std::size_t size = std::min(kChunk, info.RegionSize - offset);
      SIZE_T read = 0;
      if (!::ReadProcessMemory(::GetCurrentProcess(), base + offset, buffer, size, &read)) break;
      for (std::size_t i = 0; i + masked.size() <= read; ++i) {
        std::size_t k = 0;
        while (k < masked.size() && (buffer[i + k] ^ kMask) == masked[k]) ++k;
        // Not counted twice where chunks overlap.
        if (k == masked.size() && (offset == 0 || i >= masked.size())) ++found;
      }
      if (size < kChunk) break;
    }
    if (info.RegionSize == 0) break;
  }
  WipeBytes(buffer, kChunk);
  ::VirtualFree(buffer, 0, MEM_RELEASE);
  return found;
}

// A piece from the middle of the text: what a heap's free lists write over the start of a freed
// block leaves it whole.
TEST(Win32UtfTest, NarrowLeavesNoCopyOfThePasswordButItsResult) {
  std::wstring wide;
  for (std::size_t i = 0; i < kUnits; ++i) wide += static_cast<wchar_t>(PatternUnit(i));
  const std::vector<unsigned char> piece = MaskedUtf8(24, 56);
  std::string narrow = Narrow(wide);
  WipeString(wide);
  EXPECT_EQ(CopiesInMemory(piece), 1u) << "the search does not find the result itself";
  WipeString(narrow);
  EXPECT_EQ(CopiesInMemory(piece), 0u);
}

TEST(Win32UtfTest, WidenLeavesNoCopyOfThePasswordButItsResult) {
  std::string utf8;
  for (unsigned char byte : MaskedUtf8(0, 180)) utf8 += static_cast<char>(byte ^ kMask);
  const std::vector<unsigned char> piece = MaskedUtf16(16, 40);
  std::wstring wide = Widen(utf8);
  WipeString(utf8);
  EXPECT_EQ(CopiesInMemory(piece), 1u) << "the search does not find the result itself";
  WipeString(wide);
  EXPECT_EQ(CopiesInMemory(piece), 0u);
}

}  // namespace
}  // namespace kestrune::win32
