// The keys of the work index: entry keys of every width of number, and name keys cut or
// filled to their twelve characters, built in place and as strings alike; the entry numbers
// of ENTRY- items, decimal or hexadecimal.
#include "main/work_keys.h"

#include <gtest/gtest.h>

namespace tarv {
namespace {

TEST(WorkKeys, EntryKeysRightAlignTheNumberInFourAndCutAtTwelve) {
  struct Case {
    std::int64_t n;
    std::string_view key;
  };
  for (const Case& c :
       {Case{0, "#   0,      "}, Case{7, "#   7,      "}, Case{123, "# 123,      "},
        Case{1234, "#1234,      "}, Case{65535, "#65535,     "}, Case{-1, "#  -1,      "},
        Case{-1234, "#-1234,     "}, Case{1234567890, "#1234567890,"},
        Case{12345678901, "#12345678901"}, Case{-12345678901234, "#-1234567890"}}) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(key_view(entry_key_of(c.n)), c.key);
    EXPECT_EQ(entrykey(c.n), c.key);
  }
}

// Anything but a whole number, and a number beyond 32 bits, is 0: a key no module has.
TEST(WorkKeys, EntryNumbersAreDecimalOrHexadecimalAfterADollar) {
  struct Case {
    std::string_view text;
    std::int64_t n;
  };
  for (const Case& c : {Case{"7", 7},
                        Case{"0012", 12},
                        Case{"  42", 42},
                        Case{"+5", 5},
                        Case{"-5", -5},
                        Case{"$F", 15},
                        Case{"$1f", 31},
                        Case{"$3E8", 1000},
                        Case{"$10", 16},
                        Case{"-$10", -16},
                        Case{"$7FFFFFFF", 2147483647},
                        Case{"2147483647", 2147483647},
                        Case{"$80000000", 0},
                        Case{"2147483648", 0},
                        Case{"", 0},
                        Case{"$", 0},
                        Case{"-", 0},
                        Case{"12a", 0},
                        Case{"$1g", 0},
                        Case{"1 ", 0},
                        Case{"A", 0},
                        Case{"$-1", 0}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(entrynumber(c.text), c.n);
  }
}

TEST(WorkKeys, NameKeysAreFilledWithBlanksOrCut) {
  struct Case {
    std::string_view name;
    std::string_view key;
  };
  for (const Case& c :
       {Case{"", "            "}, Case{"sort", "sort        "},
        Case{"exactlytwelv", "exactlytwelv"}, Case{"longerthantwelve", "longerthantw"},
        Case{std::string_view("a\0b", 3), std::string_view("a\0b         ", 12)}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(key_view(name_key_of(c.name)), c.key);
    EXPECT_EQ(name_key(c.name), c.key);
  }
}

}  // namespace
}  // namespace tarv
