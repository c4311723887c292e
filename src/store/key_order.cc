// The key ordering and key cutting.
#include "store/key_order.h"

#include <algorithm>
#include <cstring>

namespace tarv::store {

std::string_view cutkey(std::string_view key, std::uint16_t m) { return key.substr(0, m); }

int compkeys(std::string_view k1, std::string_view k2, std::uint16_t r1, std::uint16_t r2,
             bool dups) {
  // memcmp compares as unsigned bytes, so 'Z' (5A) sorts before 'a' (61) and 0xFF last.
  std::size_t common = std::min(k1.size(), k2.size());
  int order = common == 0 ? 0 : std::memcmp(k1.data(), k2.data(), common);
  if (order > 0) return 1;
  if (order < 0) return -1;
  if (k1.size() != k2.size()) return k1.size() > k2.size() ? 1 : -1;
  if (!dups || r1 == r2) return 0;
  return r1 > r2 ? 1 : -1;
}

PageSearch search_page(const IndexPage& page, std::string_view key, std::uint16_t recno,
                       bool dups) {
  int l = 1;
  int r = page.count();
  int k = 0;
  while (l <= r) {
    k = (l + r) / 2;
    int order = compkeys(key, page.key(k), recno, page.recno(k), dups);
    if (order <= 0) r = k - 1;
    if (order >= 0) l = k + 1;
  }
  return PageSearch{r, k, l - r > 1};
}

}  // namespace tarv::store
