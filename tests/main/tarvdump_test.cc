// tarvdump run as a user runs it: the sample library, and files that end in every way the
// walk knows, including truncated and malformed ones, which it names with their offsets.
#include <gtest/gtest.h>

#include <sstream>

#include "builder/library_builder.h"
#include "testkit/testkit.h"

namespace tarv {
namespace {

using testkit::ModulePlan;

constexpr std::string_view kHeader =
    "    nr     offset      size  kind       name          source date       version  pages "
    "externals  links";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool startswith(const std::string& line, std::string_view prefix) {
  return line.starts_with(prefix);
}

testkit::JobResult dump(const std::vector<std::string>& args) {
  return testkit::runprogram(args, {}, {}, {}, "tarvdump");
}

TEST(Tarvdump, ListsTheSampleLibrary) {
  const std::string old = std::string(TARV_SOURCE_DIR) + "/examples/old.p22";
  testkit::JobResult r = dump({old});
  EXPECT_EQ(r.code, 0);
  const auto out = lines(r.output);
  ASSERT_EQ(out.size(), 2u + 36 + 1);
  EXPECT_EQ(out[0], old + ": library, 20109 bytes");
  EXPECT_EQ(out[1], kHeader);
  EXPECT_EQ(out[2],
            "     1          0      1990  PROGRAM    main          1990.05.30:14.25      1.2      "
            "4         3     24");
  EXPECT_EQ(out[5],
            "     4       4439        10  SUM                                                     "
            "7         -      -");
  EXPECT_EQ(out[36],
            "    35      19510       548  kind 7     overlay       1990.05.29:19.00      1.0      "
            "1         0      0");
  EXPECT_EQ(out[37],
            "    36      20058        49  PROCEDURE  twelveletter  1990.05.30:14.05      1.0      "
            "1         0      0");
  EXPECT_EQ(out[38], old + ": 36 modules, end marker at offset 20107");
}

TEST(Tarvdump, SaysHowEveryWalkEnded) {
  testkit::TempDir dir;
  const ModulePlan small{.kind = 2, .name = "small", .lastpagelength = 10};  // 58 bytes
  const std::string first = testkit::buildmodule(small, 1);
  const std::string big = testkit::buildmodule({.kind = 1,
                                                .name = "big",
                                                .pagecount = 2,
                                                .pagelength = 100,
                                                .externals = {{"e", 3, 4}},
                                                .linkcount = 5},
                                               2);
  struct Case {
    std::string name;
    std::string bytes;
    int code;
    std::string last;  // the last line of the output; FILE stands for the file's path
    std::vector<std::string> args = {};
  };
  const Case cases[] = {
      {"empty", "", 0, "FILE: 0 modules, end of file at offset 0 without an end marker"},
      {"marker", first + std::string(2, '\0'), 0, "FILE: 1 module, end marker at offset 58"},
      {"trailing", first + std::string(2, '\0') + "abc", 0,
       "FILE: 1 module, end marker at offset 58, 3 bytes after it"},
      {"longword", first + "\x80\x00" + big, 0,
       "FILE: 1 module, ended by the length word 32768 (above 32767) at offset 58"},
      {"oddbyte", first + "\x01", 1,
       "tarvdump: FILE: truncated module at offset 58: length word cut off by the end of the "
       "file at offset 59"},
      {"cuthead", first + big.substr(0, 30), 1,
       "tarvdump: FILE: truncated module at offset 58: descriptor cut off by the end of the "
       "file at offset 88"},
      {"cutpages", first + big.substr(0, 100), 1,
       "tarvdump: FILE: truncated module at offset 58: pages cut off by the end of the file at "
       "offset 158"},
      {"cutitems", first + big.substr(0, 44 + 100 + 2 + 12 + 2 + 8), 1,
       "tarvdump: FILE: truncated module at offset 58: first items of external 1 cut off by the "
       "end of the file at offset 226"},
      {"cutlinks", first + big.substr(0, big.size() - 1), 1,
       "tarvdump: FILE: truncated module at offset 58: links cut off by the end of the file at "
       "offset " +
           std::to_string(58 + big.size() - 1)},
      {"negpages",
       testkit::buildmodule(
           {.kind = 2, .name = "neg", .pagecount = 0, .pagelength = 100, .lastpagelength = 4}),
       1,
       "tarvdump: FILE: malformed module at offset 0: page count 0 with last page length 4 "
       "below page length 100"},
      {"shortdesc", first + testkit::buildmodule({.kind = 3, .name = "s", .desclength = 30}), 1,
       "tarvdump: FILE: malformed module at offset 58: descriptor length 30 below 44"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / c.name;
    testkit::writefile(path, c.bytes);
    testkit::JobResult r = dump({path});
    EXPECT_EQ(r.code, c.code);
    auto out = lines(r.output);
    ASSERT_GE(out.size(), 3u);
    std::string last = c.last;
    last.replace(last.find("FILE"), 4, path);
    EXPECT_EQ(out[0], path + ": library, " + std::to_string(c.bytes.size()) + " bytes");
    EXPECT_EQ(out[1], kHeader);
    if (c.code == 0) {
      EXPECT_EQ(out.back(), last);
    } else {
      ASSERT_GE(out.size(), 4u);
      EXPECT_EQ(out[out.size() - 2], last);
      EXPECT_EQ(out.back().substr(path.size()),
                c.bytes.size() > 58 ? ": 1 module before it" : ": 0 modules before it");
    }
  }
}

TEST(Tarvdump, WarnsOfLongDescriptorsWithoutWaiting) {
  testkit::TempDir dir;
  const std::string path = dir / "long.obj";
  testkit::writefile(path, testkit::buildlibrary({{.kind = 5, .name = "long", .desclength = 32001},
                                                  {.kind = 6, .name = "next"}},
                                                 false));
  // Standard input stays open and empty: a wait for a key would not end.
  testkit::JobResult r = dump({"--object", path});
  EXPECT_EQ(r.code, 0);
  auto out = lines(r.output);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0], path + ": object file, " + std::to_string(32001 + 4 + 48) + " bytes");
  EXPECT_EQ(out[2], "!  descriptor length : 32001   long");
  EXPECT_PRED2(startswith, out[3], "     1          0     32005  FUNCTION  ");
  EXPECT_PRED2(startswith, out[4], "     2      32005        48  DATA      ");
}

TEST(Tarvdump, SumEntriesFollowLibraryOrObjectRules) {
  testkit::TempDir dir;
  const std::string path = dir / "sum.obj";
  // A SUM entry with a body of zero bytes: 4 page bytes and two counts of 0.
  testkit::writefile(path, testkit::buildmodule({.kind = 0, .pagecount = 2, .pagelength = 4}) +
                               std::string(8, '\0') +
                               testkit::buildmodule({.kind = 1, .name = "after"}));
  testkit::JobResult object = dump({"--object", path});
  EXPECT_EQ(object.code, 0);
  auto out = lines(object.output);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_PRED2(startswith, out[2], "     1          0        18  SUM       ");
  EXPECT_PRED2(startswith, out[3], "     2         18        48  PROGRAM    after");

  // As a library, the entry is its ten bytes and the zero word behind them ends the walk.
  testkit::JobResult library = dump({path});
  EXPECT_EQ(library.code, 0);
  EXPECT_EQ(lines(library.output).back(),
            path + ": 1 module, end marker at offset 10, 54 bytes after it");
}

TEST(Tarvdump, RefusesMissingFilesAndBadArguments) {
  testkit::TempDir dir;
  testkit::JobResult missing = dump({dir / "none.p22"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.output, "tarvdump: " + dir / "none.p22" + ": cannot be opened\n");
  EXPECT_EQ(dump({}).code, 2);
  EXPECT_EQ(dump({"-x", dir / "none.p22"}).code, 2);
}

}  // namespace
}  // namespace tarv
