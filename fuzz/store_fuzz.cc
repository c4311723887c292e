// Fuzz target: random operation sequences on an index of the keyed store, checked after
// every operation by the tree checker and against an ordered map of the same keys. Bytes 0
// to 2 choose the page size (4 to 26), the page stack (3 to 29) and the key length (1 to
// 30); then each operation takes a byte (bits 0-2 the operation, bits 3-7 the key length
// asked for), that many key bytes from a small alphabet, and a record number byte.
#include <cstdint>
#include <map>
#include <optional>

#include "store/store.h"
#include "testkit/job_harness.h"
#include "testkit/store_checker.h"
#include "testkit/testkit.h"

namespace tarv {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testkit::TempDir scratch;
  static constexpr char kAlphabet[] = {'\0', 'A', 'B', 'a', '\x7f', '\x80', '\xff', ' '};
  if (size < 3) return 0;
  const auto pagesize = static_cast<std::uint16_t>(4 + data[0] % 23);
  const auto stack = static_cast<std::uint16_t>(3 + data[1] % 27);
  const auto keylen = static_cast<std::uint16_t>(1 + data[2] % 30);
  testkit::Harness h;
  store::Store store(h.rt);
  store.storeconfig(86, pagesize, stack);
  store::IndexFile x;
  std::map<std::string, std::uint16_t> model;
  auto next = [&, at = std::size_t{3}]() mutable -> int { return at < size ? data[at++] : -1; };
  h.run([&] {
    if (!store.createindex(x, scratch / "fuzz.inx", keylen, false)) __builtin_trap();
    for (int op = next(); op >= 0; op = next()) {
      std::string key;
      for (int n = op >> 3; n > 0; --n) key += kAlphabet[next() & 7];
      auto recno = static_cast<std::uint16_t>(next() & 0xFF);
      const std::string cut = key.substr(0, keylen);
      const auto kept = model.find(cut);
      const std::optional<std::uint16_t> present =
          kept == model.end() ? std::nullopt : std::optional(kept->second);
      bool ok = false;
      switch (op & 7) {
        case 0:
        case 1:
        case 2:
          ok = store.addkey(x, recno, key);
          if (ok == present.has_value()) __builtin_trap();
          model.emplace(cut, recno);
          break;
        case 3:
        case 4: {
          const std::optional<std::uint16_t> removed = store.removekey(x, recno, key);
          if (removed != present) __builtin_trap();
          ok = removed.has_value();
          model.erase(cut);
          break;
        }
        case 5: {
          const std::optional<std::uint16_t> found = store.findkey(x, key);
          if (found != present) __builtin_trap();
          ok = found.has_value();
          break;
        }
        case 6:
          ok = store.nextkey(x, recno, key);
          break;
        default:
          ok = store.prevkey(x, recno, key);
          break;
      }
      if (store.storeok() != ok) __builtin_trap();
      testkit::TreeCheck check = testkit::check_tree(store, x);
      if (!check.problem.empty() || check.entries.size() != model.size()) __builtin_trap();
      auto it = model.begin();
      for (const auto& entry : check.entries) {
        if (entry.key != it->first || entry.recno != it->second) __builtin_trap();
        ++it;
      }
    }
    store.closeindex(x);
  });
  return 0;
}

}  // namespace tarv
