// Long random sequences of key operations run against the store and against an ordered-set
// model of the same index; every result, storeok and out-parameter is compared, and the
// tree checker runs after every operation. Small pages and the smallest page stack make
// deep trees, every split, borrow and merge case and constant eviction happen.
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "store/store.h"
#include "testkit/job_harness.h"
#include "testkit/store_checker.h"
#include "testkit/testkit.h"

namespace tarv::store {
namespace {

// What an index holds and where its current entry is, as its callers see it.
class IndexModel {
 public:
  using Entry = std::pair<std::string, std::uint16_t>;

  IndexModel(bool dups, std::uint16_t keylen)
      : keylen_(keylen), dups_(dups), entries_(Order{dups}) {}

  bool addkey(std::uint16_t recno, std::string key) {
    cut(key);
    current_.reset();
    return entries_.insert({key, recno}).second;
  }

  std::optional<std::uint16_t> findkey(std::string key) {
    cut(key);
    auto at = entries_.lower_bound({key, 0});
    if (!dups_) {
      if (at != entries_.end() && at->first == key) return become(at);
      current_ = at == entries_.begin() ? std::nullopt : std::optional(*std::prev(at));
      return std::nullopt;
    }
    // With duplicates: the first entry at or above (key, 0) becomes current; a hit when it
    // has the key.
    if (at == entries_.end()) {
      current_.reset();
      return std::nullopt;
    }
    const std::uint16_t recno = become(at);
    return at->first == key ? std::optional(recno) : std::nullopt;
  }

  bool nextkey(std::uint16_t& recno, std::string& key) {
    auto at = current_ ? entries_.upper_bound(*current_) : entries_.begin();
    if (at != entries_.end()) return give(*at, recno, key);
    current_.reset();
    if (entries_.empty()) {
      recno = 1;
    } else {
      give(*entries_.rbegin(), recno, key);
      current_.reset();
    }
    return false;
  }

  bool prevkey(std::uint16_t& recno, std::string& key) {
    auto at = current_ ? entries_.lower_bound(*current_) : entries_.end();
    if (at != entries_.begin()) return give(*std::prev(at), recno, key);
    current_.reset();
    if (entries_.empty()) {
      recno = 1;
    } else {
      give(*entries_.begin(), recno, key);
      current_.reset();
    }
    return false;
  }

  std::optional<std::uint16_t> removekey(std::uint16_t recno, std::string key) {
    cut(key);
    current_.reset();
    auto at = entries_.find({key, recno});
    if (at == entries_.end()) return std::nullopt;
    recno = at->second;
    entries_.erase(at);
    return recno;
  }

  std::size_t size() const { return entries_.size(); }
  const Entry& nth(std::size_t i) const { return *std::next(entries_.begin(), i); }
  std::vector<testkit::TreeEntry> contents() const {
    std::vector<testkit::TreeEntry> out;
    for (const auto& [key, recno] : entries_) out.push_back({key, recno});
    return out;
  }

 private:
  struct Order {
    bool dups;
    bool operator()(const Entry& a, const Entry& b) const {
      if (a.first != b.first) return a.first < b.first;  // unsigned bytes, prefix first
      return dups && a.second < b.second;
    }
  };

  void cut(std::string& key) const {
    if (key.size() > keylen_) key.resize(keylen_);
  }
  std::uint16_t become(std::set<Entry, Order>::iterator at) {
    current_ = *at;
    return at->second;
  }
  bool give(const Entry& e, std::uint16_t& recno, std::string& key) {
    current_ = e;
    recno = e.second;
    key = e.first;
    return true;
  }

  std::uint16_t keylen_;
  bool dups_;
  std::set<Entry, Order> entries_;
  std::optional<Entry> current_;
};

struct ModelCase {
  const char* name;
  std::uint16_t pagesize;
  std::uint16_t stack;
  std::uint16_t keylen;
  bool dups;
  std::uint32_t seed;
  int ops;
  std::size_t target;  // the index grows to about this size, then shrinks to empty, again
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class StoreModelTest : public testing::TestWithParam<ModelCase> {
 protected:
  // A key of 0 to 30 characters from a small alphabet that has bytes above 0x7F, a zero
  // byte and both letter cases, so that prefixes and unsigned order matter.
  std::string fresh_key() {
    static constexpr char kAlphabet[] = {'\0', 'A', 'B', 'Z', 'a', '\x7f', '\x80', '\xff'};
    // The empty key is rare, so that a lookup of it is usually below every entry.
    std::string key(pick(0, 99) == 0 ? 0 : pick(1, 30), 'A');
    for (char& c : key) c = kAlphabet[pick(0, sizeof kAlphabet - 1)];
    return key;
  }

  // An existing key most of the time, sometimes lengthened beyond keylen, else a new one.
  std::string some_key(const IndexModel& model) { return some_entry(model).first; }

  // An existing entry most of the time (its key sometimes lengthened beyond keylen, its
  // record number sometimes another), else a new key; record numbers from 0 to 7.
  IndexModel::Entry some_entry(const IndexModel& model) {
    if (model.size() > 0 && pick(0, 9) < 6) {
      IndexModel::Entry e = model.nth(pick(0, model.size() - 1));
      if (pick(0, 4) == 0) e.first += fresh_key();
      if (pick(0, 4) == 0) e.second = some_recno();
      return e;
    }
    return {fresh_key(), some_recno()};
  }

  std::size_t pick(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random);
  }
  std::uint16_t some_recno() { return static_cast<std::uint16_t>(pick(0, 7)); }

  std::mt19937 random;
};

TEST_P(StoreModelTest, EveryOperationAgreesWithTheModel) {
  const ModelCase& c = GetParam();
  random.seed(c.seed);
  testkit::TempDir dir;
  testkit::Harness h;
  Store store(h.rt);
  store.storeconfig(86, c.pagesize, c.stack);
  ASSERT_TRUE(store.storeok());
  IndexFile x;
  ASSERT_TRUE(store.createindex(x, dir / "model.inx", c.keylen, c.dups));
  IndexModel model(c.dups, c.keylen);

  bool growing = true;
  int deepest = 0;
  for (int op = 0; op < c.ops; ++op) {
    if (growing && model.size() >= c.target) growing = false;
    if (!growing && model.size() == 0) growing = true;
    const std::size_t roll = pick(0, 99);
    const std::size_t add_share = growing ? 45 : 15;
    const std::size_t remove_share = growing ? 15 : 45;
    std::string what;
    std::uint16_t srecno = 4321, mrecno = 4321;
    std::string skey = "junk", mkey = "junk";
    std::optional<std::uint16_t> sgot, mgot;  // the record number found or removed
    bool sok = false, mok = false;
    if (roll < add_share) {
      what = "addkey";
      const std::string key = some_key(model);
      const std::uint16_t recno = some_recno();
      sok = store.addkey(x, recno, key);
      mok = model.addkey(recno, key);
    } else if (roll < add_share + remove_share) {
      what = "removekey";
      const auto [key, recno] = some_entry(model);
      sgot = store.removekey(x, recno, key);
      mgot = model.removekey(recno, key);
      sok = sgot.has_value();
      mok = mgot.has_value();
    } else if (roll < add_share + remove_share + 15) {
      what = "findkey";
      const std::string key = pick(0, 9) == 0 ? std::string() : some_key(model);
      sgot = store.findkey(x, key);
      mgot = model.findkey(key);
      sok = sgot.has_value();
      mok = mgot.has_value();
    } else if (roll < add_share + remove_share + 27) {
      what = "nextkey";
      sok = store.nextkey(x, srecno, skey);
      mok = model.nextkey(mrecno, mkey);
    } else {
      what = "prevkey";
      sok = store.prevkey(x, srecno, skey);
      mok = model.prevkey(mrecno, mkey);
    }
    ASSERT_EQ(store.storeok(), sok) << what << " at operation " << op;
    ASSERT_EQ(sok, mok) << what << " at operation " << op;
    ASSERT_EQ(sgot, mgot) << what << " at operation " << op;
    ASSERT_EQ(srecno, mrecno) << what << " at operation " << op;
    ASSERT_EQ(skey, mkey) << what << " at operation " << op;

    testkit::TreeCheck check = testkit::check_tree(store, x);
    ASSERT_EQ(check.problem, "") << "after " << what << " at operation " << op;
    ASSERT_EQ(check.entries.size(), model.size()) << "after " << what << " at operation " << op;
    if (op % 16 == 0 || op + 1 == c.ops) {
      ASSERT_EQ(check.entries, model.contents()) << "after " << what << " at operation " << op;
    }
    deepest = std::max(deepest, check.height);
  }
  // The sequences are long enough to build trees of several levels and take them down.
  EXPECT_GE(deepest, c.pagesize <= 6 ? 4 : 3);
  store.closeindex(x);
  EXPECT_FALSE(store.is_open(x));
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, StoreModelTest,
    testing::Values(ModelCase{"JobConfiguration", 26, 28, 12, false, 11, 5000, 700},
                    ModelCase{"JobPagesLongKeysWithDuplicates", 26, 28, 30, true, 12, 5000, 700},
                    ModelCase{"Pages4Stack3", 4, 3, 30, false, 21, 6000, 250},
                    ModelCase{"Pages4Stack3ShortKeysWithDuplicates", 4, 3, 5, true, 22, 6000, 250},
                    ModelCase{"Pages6Stack3WithDuplicates", 6, 3, 30, true, 31, 6000, 250},
                    ModelCase{"Pages6Stack3KeyLength12", 6, 3, 12, false, 32, 6000, 250},
                    ModelCase{"Pages2Stack3WithDuplicates", 2, 3, 8, true, 41, 5000, 150},
                    ModelCase{"Pages2Stack4", 2, 4, 30, false, 42, 5000, 150}),
    [](const testing::TestParamInfo<ModelCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tarv::store
