// The set of the request's keys that the update pass asks before the work index: it never
// refuses a key it was given, refuses most others, and refuses nothing it can't answer for.
#include "main/asked_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "main/work_keys.h"

namespace tarv {
namespace {

// Keys as request building makes them: names filled to twelve, entry keys, and names that
// differ from one another in one byte only, at either end.
std::vector<std::string> request_keys(int count) {
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) {
    keys.push_back(name_key("m" + std::to_string(i)));
    keys.push_back(entrykey(i));
  }
  keys.push_back(name_key("abcdefghijkl"));
  keys.push_back(name_key("bbcdefghijkl"));
  keys.push_back(name_key("abcdefghijkm"));
  return keys;
}

TEST(AskedKeys, EveryKeyGivenIsHeldAndMostOthersAreNot) {
  for (int count : {0, 1, 5, 10000}) {
    SCOPED_TRACE(count);
    AskedKeys asked;
    const std::vector<std::string> keys = request_keys(count);
    for (const std::string& key : keys) asked.add(key);
    asked.seal();
    for (const std::string& key : keys) ASSERT_TRUE(asked.may_hold(key)) << key;
    // Keys of the same forms that were not given: one in a hundred may pass at most.
    int passed = 0;
    const int others = 20000;
    for (int i = 0; i < others; ++i) {
      passed += asked.may_hold(name_key("n" + std::to_string(i))) ? 1 : 0;
      passed += asked.may_hold(entrykey(count + i)) ? 1 : 0;
    }
    EXPECT_LE(passed, 2 * others / 100);
    EXPECT_FALSE(asked.may_hold(name_key("abcdefghijkk")));
  }
}

// Memory: about two bytes a key, whatever the number of keys, and the list of keys goes.
TEST(AskedKeys, TheFilterTakesAboutTwoBytesAKey) {
  AskedKeys asked;
  for (const std::string& key : request_keys(5000)) asked.add(key);
  asked.seal();
  EXPECT_LE(asked.words() * sizeof(std::uint64_t), std::size_t{4} * 10003);
}

TEST(AskedKeys, BeforeSealAndAfterALateKeyEveryKeyMayBeHeld) {
  AskedKeys asked;
  asked.add(name_key("a"));
  EXPECT_TRUE(asked.may_hold(name_key("b")));
  asked.seal();
  EXPECT_FALSE(asked.may_hold(name_key("b")));
  asked.add(name_key("b"));
  EXPECT_TRUE(asked.may_hold(name_key("b")));
  EXPECT_TRUE(asked.may_hold(name_key("c")));
}

}  // namespace
}  // namespace tarv
