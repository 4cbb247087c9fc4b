// A running fingerprint of a sheet's cells (place and text, in writing order), so that
// the cells read back from a finished workbook can be compared with those written
// without keeping either in memory.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane::exporting::detail {

class CellDigest {
 public:
  void add(std::uint64_t row, std::uint64_t col, std::string_view text) {
    mix_number(row);
    mix_number(col);
    mix_number(text.size());
    for (char c : text) mix(static_cast<unsigned char>(c));
    ++cells_;
  }
  std::uint64_t cells() const { return cells_; }
  bool operator==(const CellDigest&) const = default;

 private:
  // 64-bit FNV-1a: the cells come from our own writer, not from an adversary.
  void mix(unsigned char b) { hash_ = (hash_ ^ b) * 0x100000001b3ULL; }
  void mix_number(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) mix(static_cast<unsigned char>(v >> (8 * i)));
  }

  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
  std::uint64_t cells_ = 0;
};

}  // namespace corvane::exporting::detail
