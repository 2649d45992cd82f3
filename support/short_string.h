// ShortString<N>: a text of 0 to N bytes (N from 1 to 255) in code page 437.
//
// Every store keeps the first N bytes of what it is given and drops the rest; the layouts of
// the door count on that cut. The bytes are never interpreted: 0x80..0xFF are box characters,
// shades and accented letters of the PC, not UTF-8.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavlin {

template <std::size_t N>
class ShortString {
  static_assert(N >= 1 && N <= 255, "a ShortString holds 1 to 255 bytes");

 public:
  static constexpr std::size_t Capacity = N;

  constexpr ShortString() = default;
  constexpr ShortString(std::string_view text) { Assign(text); }  // NOLINT: implicit by design
  constexpr ShortString(const char* text) { Assign(std::string_view(text)); }  // NOLINT
  template <std::size_t M>
  constexpr ShortString(const ShortString<M>& other) {  // NOLINT: implicit, cuts to N
    Assign(other.View());
  }

  constexpr void Assign(std::string_view text) {
    length_ = 0;
    Append(text);
  }
  // Appends as much of the text as fits.
  constexpr void Append(std::string_view text) {
    const std::size_t count = std::min(text.size(), N - length_);
    char* to = bytes_.data() + length_;
    for (std::size_t i = 0; i < count; ++i) {
      to[i] = text[i];
    }
    length_ = static_cast<std::uint8_t>(length_ + count);
  }
  constexpr void Append(char c) {
    if (length_ < N) {
      bytes_[length_++] = c;
    }
  }
  constexpr void AppendByte(std::uint8_t b) { Append(static_cast<char>(b)); }
  constexpr void Clear() { length_ = 0; }
  // Removes the first byte; nothing happens on an empty text.
  constexpr void RemoveFirst() {
    if (length_ == 0) {
      return;
    }
    for (std::size_t i = 1; i < length_; ++i) {
      bytes_[i - 1] = bytes_[i];
    }
    --length_;
  }
  constexpr void RemoveLast() {
    if (length_ > 0) {
      --length_;
    }
  }
  // Keeps the first `count` bytes.
  constexpr void Truncate(std::size_t count) {
    if (count < length_) {
      length_ = static_cast<std::uint8_t>(count);
    }
  }

  [[nodiscard]] constexpr std::size_t Length() const { return length_; }
  [[nodiscard]] constexpr bool Empty() const { return length_ == 0; }
  [[nodiscard]] constexpr bool Full() const { return length_ == N; }
  // Byte i, counted from 0; no check beyond the length.
  [[nodiscard]] constexpr std::uint8_t Byte(std::size_t i) const {
    return static_cast<std::uint8_t>(bytes_[i]);
  }
  [[nodiscard]] constexpr char operator[](std::size_t i) const { return bytes_[i]; }
  [[nodiscard]] constexpr std::string_view View() const {
    return std::string_view(bytes_.data(), length_);
  }
  [[nodiscard]] std::string Str() const { return std::string(View()); }
  constexpr operator std::string_view() const { return View(); }  // NOLINT: implicit by design

  friend constexpr bool operator==(const ShortString& a, const ShortString& b) {
    return a.View() == b.View();
  }
  friend constexpr bool operator==(const ShortString& a, std::string_view b) {
    return a.View() == b;
  }
  friend constexpr bool operator==(const ShortString& a, const char* b) {
    return a.View() == std::string_view(b);
  }

 private:
  std::uint8_t length_ = 0;
  std::array<char, N> bytes_{};
};

}  // namespace tavlin
