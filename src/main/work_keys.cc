// Keys of the work index.
#include "main/work_keys.h"

#include <cctype>

#include "main/job_state.h"

namespace tarv {

namespace {
int hexdigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string entrykey(std::int64_t n) {
  std::string digits = std::to_string(n);
  std::string key = "#";
  if (digits.size() < 4) key.append(4 - digits.size(), ' ');
  key += digits;
  key += ',';
  key.resize(kWorkKeyLength, ' ');
  return key;
}

std::string namekey(std::string_view name) {
  std::string key(name.substr(0, kWorkKeyLength));
  key.resize(kWorkKeyLength, ' ');
  return key;
}

std::int64_t entrynumber(std::string_view text) {
  // Values beyond what a 32-bit integer holds are no number at all.
  constexpr std::int64_t kLimit = 0x7FFFFFFF;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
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
                    ? hexdigit(text[i])
                    : (std::isdigit(static_cast<unsigned char>(text[i])) ? text[i] - '0' : -1);
    if (digit < 0) return 0;
    value = value * base + digit;
    if (value > kLimit) return 0;
  }
  return negative ? -value : value;
}

}  // namespace tarv
