// Keys of the work index.
#include "main/work_keys.h"

#include <cctype>
#include <charconv>

namespace tarv {

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

WorkKey entry_key_of(std::int64_t n) {
  WorkKey key;
  key.fill(' ');
  char digits[24];
  const auto size =
      static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
  std::size_t at = 0;
  key[at++] = kEntryKeyMark;
  // The key is already blank, so skipping places right-aligns the number: 42 gives "#", two
  // blanks, "42," and six blanks; 65535 needs no padding and its comma lands at index 6.
  if (size < 4) at += 4 - size;
  // Digits beyond the key's length are cut, and the comma with them.
  for (std::size_t i = 0; i < size && at < key.size(); ++i) key[at++] = digits[i];
  if (at < key.size()) key[at] = ',';
  return key;
}

std::string entrykey(std::int64_t n) { return std::string(key_view(entry_key_of(n))); }

std::string name_key(std::string_view name) { return std::string(key_view(name_key_of(name))); }

std::int64_t entrynumber(std::string_view text) {
  // Values beyond what a 32-bit integer holds are no number at all.
  constexpr std::int64_t kLimit = 0x7FFFFFFF;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  // The sign must come before the "$": "-$1F" gives -31, while "$-1F" meets a character that is no
  // digit and gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i >= text.size()) return 0;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    int digit = base == 16
                    ? hex_digit(text[i])
                    : (std::isdigit(static_cast<unsigned char>(text[i])) ? text[i] - '0' : -1);
    if (digit < 0) return 0;
    value = value * base + digit;
    // Tested after each digit, so value is at most 0x7FFFFFFF before the next multiplication and
    // cannot overflow 64 bits, however long the text. The sign is applied later, so "-2147483648"
    // gives 0 too.
    if (value > kLimit) return 0;
  }
  return negative ? -value : value;
}

}  // namespace tarv
