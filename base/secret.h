// A password or passphrase with one owner: moved, never copied, and wiped when it is released.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace kestrune {

// Overwrites `size` bytes at `data` in a way the compiler may not drop as a dead store, as
// SecureZeroMemory does on Windows.
void WipeBytes(void* data, std::size_t size);

// Wipes the characters of `text` and empties it: the whole capacity, since a string that shrank,
// or one moved from, keeps old characters beyond its size. For the UTF-16 buffers of the Win32
// layer as much as for UTF-8 text.
template <typename Char>
void WipeString(std::basic_string<Char>& text) {
  text.resize(text.capacity());
  WipeBytes(text.data(), text.size() * sizeof(Char));
  text.clear();
}

class Secret {
 public:
  Secret() = default;
  // Takes the text over; the caller's string is left empty.
  explicit Secret(std::string&& text) : text_(std::move(text)) { WipeString(text); }
  ~Secret() { Wipe(); }

  Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.Wipe(); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      Wipe();
      text_ = std::move(other.text_);
      other.Wipe();
    }
    return *this;
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }
  // For the one place that hands the text on; nobody may keep a copy of it.
  std::string_view view() const { return text_; }
  // The text and a newline, as plink reads an answer, built where no reallocation can leave a
  // copy behind.
  Secret Line() const {
    std::string line;
    line.reserve(text_.size() + 1);
    line = text_;
    line += '\n';
    return Secret(std::move(line));
  }

  // A second owner of the same text, for a launch that has to be made again later (a redirect's
  // restart), built where no reallocation can leave a copy behind.
  Secret Copy() const {
    std::string copy;
    copy.reserve(text_.size());
    copy = text_;
    return Secret(std::move(copy));
  }

  // Wipes the text now rather than when the owner goes.
  void Wipe() { WipeString(text_); }

 private:
  std::string text_;
};

}  // namespace kestrune
