// Whole jobs run as the real program: the listing, the exit code and the new library's bytes
// for each operation's main paths.
#include <gtest/gtest.h>

#include "job_fixture.h"

namespace tarv::testkit {
namespace {

using Insert = JobTest;
using Delete = JobTest;
using Extract = JobTest;

// Kind names are blank-filled to ten characters, the width of the listing's kind column. The tests
// compare the job's output as one string, so a lost blank makes them fail.
const std::string kProc = "PROCEDURE ";
const std::string kFunc = "FUNCTION  ";
const std::string kProg = "PROGRAM   ";

TEST_F(Insert, ReplacesSameNameAndKindAndAppendsTheRest) {
  std::vector<ModulePlan> old = {module(1, "main"), module(0, ""), module(2, "sort"),
                                 module(3, "sqrt")};
  // This kind-0 entry is absent from the expected bytes but still takes number 2, which is why
  // sort is listed as 3 and the first appended module as 5.
  old[1].pagecount = 7;
  write_modules("old.p22", old, true);
  // Two offered modules share both name and kind. The first sort takes the place of old module 3;
  // the second replaces nothing and is appended as 7, after the duplicate warning.
  std::vector<ModulePlan> offered = {module(2, "sort", 3), module(3, "newfn"), module(2, "sqrt"),
                                     module(2, "sort", 1)};
  // The base of 100 has to agree with the second argument of build_module below: offered[0] is
  // built with 100 and offered[3] with 103, while old modules use their index from 0.
  write_modules("obj.p22", offered, false, 100);
  auto result = tarv({"/INSERT", "=new", "obj", "lib-old"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.output,
            kBanner + std::string("!   Duplicate entry name: sort        \n") +
                head("INSERT  ", "old.p22", "new.P22") + line(3, kProc, "sort", "inserted") +
                line(5, kFunc, "newfn", "appended") + line(6, kProc, "sqrt", "appended") +
                line(7, kProc, "sort", "appended") + kEnd);
  // sqrt matched by name but not by kind: the old one stays, the new one is appended.
  std::string expected = build_module(old[0], 0) + build_module(offered[0], 100) +
                         build_module(old[3], 3) + build_module(offered[1], 101) +
                         build_module(offered[2], 102) + build_module(offered[3], 103) +
                         std::string(2, '\0');
  EXPECT_EQ(read_file(path("new.P22")), expected);
  EXPECT_FALSE(exists(path("TARVWRK.DAT")));
  EXPECT_FALSE(exists(path("TARVWRK.INX")));
}

TEST_F(Insert, IntoAnEmptyOrEndMarkerOnlyLibraryAppendsFromOne) {
  write_modules("obj.p22", {module(1, "a"), module(6, "b")}, false, 50);
  // A library without modules may or may not carry the end marker, and both forms must number the
  // first appended module 1. The second pass finds new.lib left by the first, so it also covers
  // replacing an existing new library.
  for (bool marker : {false, true}) {
    write_modules("old.p22", {}, marker);
    auto result = tarv({"/insert", "=new.lib", "obj.p22", "lib-old.p22"});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.output, kBanner + head("INSERT  ", "old.p22", "new.lib") +
                                 line(1, kProg, "a", "appended") +
                                 line(2, "DATA      ", "b", "appended") + kEnd);
    // The object file was written without an end marker, so the new library is its bytes unchanged
    // plus the two zero bytes.
    EXPECT_EQ(read_file(path("new.lib")), read_file(path("obj.p22")) + std::string(2, '\0'));
  }
}

TEST_F(Delete, ByNameByNumberAndByBothListsEachOnce) {
  std::vector<ModulePlan> old = {module(1, "a"), module(0, ""),  module(2, "b"),
                                 module(3, "c"), module(2, "d"), module(2, "b")};
  std::string bytes = write_modules("old.p22", old, true);
  // Module 5 is asked for as d and as entry-5 but is listed once, without a duplicate warning.
  // 65540 is 65536 + 4, so a number cut to 16 bits would become 4. Items that match nothing leave
  // the exit code at 0, unlike in an extract.
  auto result = tarv({"/DELETE", "=new", "lib-old", "b", "entry-4", "d", "entry-5", "nosuch",
                      "entry-2", "entry-65540", "entry-x"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.output, kBanner + head("DELETE  ", "old.p22", "new.P22") +
                               line(3, kProc, "b", "deleted") + line(4, kFunc, "c", "deleted") +
                               line(5, kProc, "d", "deleted") + kEnd);
  // Only the first module named b goes; the kind-0 entry never reaches the new library;
  // entry-65540 does not wrap onto module 4.
  EXPECT_EQ(read_file(path("new.P22")),
            build_module(old[0], 0) + build_module(old[5], 5) + std::string(2, '\0'));
}

// An entry named twice is warned about with its work key: the number right-aligned in four
// after "#", a comma, blanks to twelve characters.
TEST_F(Delete, AnEntryNumberNamedTwiceIsWarnedAboutWithItsKey) {
  std::vector<ModulePlan> old = {module(1, "a"), module(2, "b"), module(3, "c")};
  write_modules("old.p22", old, true);
  auto result = tarv({"/DELETE", "=new", "lib-old", "ENTRY-3", "ENTRY-3"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.output, kBanner + std::string("*   Duplicate entry name: #   3,      \n") +
                               head("DELETE  ", "old.p22", "new.P22") +
                               line(3, kFunc, "c", "deleted") + kEnd);
  EXPECT_EQ(read_file(path("new.P22")),
            build_module(old[0], 0) + build_module(old[1], 1) + std::string(2, '\0'));
}

// The kinds vary so that the copy is checked for more than procedures, and the end marker must
// come through exactly once.
TEST_F(Delete, WithoutEntriesWritesAByteIdenticalCopy) {
  std::string bytes =
      write_modules("old.p22", {module(1, "a"), module(6, "b"), module(7, "c")}, true);
  auto result = tarv({"/DELETE", "=copy", "lib-old"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.output, kBanner + head("DELETE  ", "old.p22", "copy.P22") + kEnd);
  EXPECT_EQ(read_file(path("copy.P22")), bytes);
}

TEST_F(Delete, OldAndNewLibraryMayBeOneFileUnderAnotherSpelling) {
  std::vector<ModulePlan> old = {module(1, "a"), module(2, "b")};
  write_modules("OLD.P22", old, true);
  // Both arguments reach OLD.P22, one by a different case and no extension, the other through "./"
  // and mixed case. The result must land in that existing file.
  auto result = tarv({"/DELETE", "=" + path("old"), "lib-./Old.P22", "a"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(read_file(path("OLD.P22")), build_module(old[1], 1) + std::string(2, '\0'));
  // On a host that tells case apart, a second file under the requested spelling would show that
  // the existing name had not been matched.
  EXPECT_FALSE(exists(path("old.P22")));
}

TEST_F(Extract, StopsReadingOnceEveryItemIsFound) {
  std::vector<ModulePlan> old = {module(1, "a"), module(2, "b"), module(3, "c")};
  // Whatever follows the last requested module is never read: here a module cut short.
  std::string bytes = build_module(old[0], 0) + build_module(old[1], 1) + build_module(old[2], 2);
  bytes.resize(bytes.size() - 5);
  write_file(path("old.p22"), bytes);
  // The items are given in the reverse of library order, yet the listing and the new library
  // follow the old library: module 1 comes before module 2.
  auto result = tarv({"/EXTRACT", "=x", "lib-old", "entry-2", "a"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.output, kBanner + head("EXTRACT ", "old.p22", "x.P22") +
                               line(1, kProg, "a", "extracted") + line(2, kProc, "b", "extracted") +
                               kEnd);
  EXPECT_EQ(read_file(path("x.P22")),
            build_module(old[0], 0) + build_module(old[1], 1) + std::string(2, '\0'));
}

TEST_F(Extract, ItemsNotFoundEndWithCodeOneAndACompleteLibrary) {
  std::vector<ModulePlan> old = {module(1, "a"), module(2, "b"), module(2, "b")};
  write_modules("old.p22", old, true);
  // Three items are given and one module is extracted, leaving two not found: nosuch and the
  // repeated b. The repeat does not pick up the library's second module named b.
  auto result = tarv({"/EXTRACT", "=x", "lib-old", "b", "nosuch", "b"});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.output, kBanner + std::string("*   Duplicate entry name: b           \n") +
                               head("EXTRACT ", "old.p22", "x.P22") +
                               line(2, kProc, "b", "extracted") +
                               "--   end of job.    ( 2 items not found)\n");
  EXPECT_EQ(read_file(path("x.P22")), build_module(old[1], 1) + std::string(2, '\0'));
}

TEST_F(Delete, ThousandsOfEntriesFromAParaminFile) {
  std::vector<ModulePlan> old;
  for (int i = 0; i < 3000; ++i) old.push_back(module(2, "m" + std::to_string(i), 1, 0));
  write_modules("old.p22", old, true);
  std::string names;
  std::string expected;
  // The even-numbered modules are named in upper case although the library holds them in lower
  // case, so the deletions also depend on matching without regard to case.
  for (int i = 0; i < 3000; i += 2) names += "M" + std::to_string(i) + "\n";
  // The odd-numbered modules survive, built with their original index because deletion does not
  // rewrite the bytes of those it keeps.
  for (int i = 1; i < 3000; i += 2) expected += build_module(old[i], static_cast<std::uint32_t>(i));
  write_file(path("names.txt"), names);
  auto result = tarv({"/DELETE", "=new", "lib-old", "PARAMIN-names.txt"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(read_file(path("new.P22")), expected + std::string(2, '\0'));
  // 1500 module lines with the column header before every 60th.
  std::size_t headers = 0;
  // Moving on by one character after a match keeps find from returning the same header forever.
  for (std::size_t at = 0; (at = result.output.find("      nr  kind", at)) != std::string::npos;
       ++at) {
    ++headers;
  }
  EXPECT_EQ(headers, 1 + 1500 / 60);
}

}  // namespace
}  // namespace tarv::testkit
