// The fixture builder: text descriptions give the same bytes as ModulePlan records, every
// key reaches its field, bad lines are named by number, and the committed sample files are
// what their descriptions build.
#include <gtest/gtest.h>

#include "builder/library_builder.h"
#include "testkit/testkit.h"

namespace tarv::testkit {
namespace {

// The text lines and the plans below pair up by position, so a change to one needs the same change
// to the other. Values a plan leaves out, such as the page count of the last one, come from the
// ModulePlan defaults.
TEST(LibraryBuilder, TextAndPlansBuildTheSameBytes) {
  const std::string text = R"(
    # every key once
    module program main pages=3/512/100 date=1990-05-30 time=14:25 version=1.2 links=9
    module procedure "  ab#x" desc=50 ext=sortlist:2:3,2*io:0:1  # trailing comment
    module sum pages=7/0/0
    module 5 ABCDEFGHIJKL date=0x113F time=0 version=7.178 spare=1,2,3,4,5,6,7,0xFFFF
    module data cutoff pages=2/10/10 cut=50
    module sum pages=1/0/4 body=yes extcount=2
    end
  )";
  std::vector<ModulePlan> plans(6);
  plans[0] = {.kind = 1,
              .name = "main",
              .pagecount = 3,
              .pagelength = 512,
              .lastpagelength = 100,
              .sourcedate = support::date_word(1990, 5, 30),
              .sourcetime = support::time_word(14, 25),
              .version = 1,
              .revision = 2,
              .linkcount = 9};
  // The quoted name pairs with raw_name: its leading spaces and its "#" stay as written and no
  // closing "#" is added, unlike "main". In the text, 2*io stands for two equal entries.
  plans[1] = {.kind = 2,
              .name = "  ab#x",
              .raw_name = true,
              .desclength = 50,
              .externals = {{"sortlist", 2, 3}, {"io", 0, 1}, {"io", 0, 1}}};
  plans[2] = {.kind = 0, .pagecount = 7};
  // The eight spare words are split in order: six go to reserved_a and the last two to reserved_b.
  plans[3] = {.kind = 5,
              .name = "ABCDEFGHIJKL",
              .sourcedate = 0x113F,
              .version = 7,
              .revision = 178,
              .reserved_a = {1, 2, 3, 4, 5, 6},
              .reserved_b = {7, 0xFFFF}};
  plans[4] = {.kind = 6,
              .name = "cutoff",
              .pagecount = 2,
              .pagelength = 10,
              .lastpagelength = 10,
              .cut = 50};
  plans[5] = {.kind = 0, .lastpagelength = 4, .externalcount = 2, .sum_body = true};
  const std::string bytes = build_from_text(text);
  EXPECT_TRUE(bytes == build_library(plans, true));

  // A few fields checked against the layout itself.
  EXPECT_EQ(bytes.substr(0, 10), std::string("\x00\x2C\x00\x03\x02\x00\x00\x64\x00\x01", 10));
  EXPECT_EQ(bytes.substr(10, 12), "main#       ");
  // The first module takes 44 bytes of head, (3 - 1) * 512 + 100 = 1124 of pages, two count words
  // and 72 bytes for nine links of eight each.
  std::size_t second = 44 + 1124 + 2 + 2 + 72;
  EXPECT_EQ(bytes.substr(second, 2), std::string("\x00\x32", 2));
  EXPECT_EQ(bytes.substr(second + 10, 12), "  ab#x      ");
  EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string(2, '\0'));
  // The cut counts from the module's first byte: 44 of head and 6 of the 20 page bytes remain.
  EXPECT_EQ(build_module(plans[4]).size(), 50u);
  EXPECT_EQ(build_module(plans[2]).size(), 10u) << "a library's SUM entry has no body";
  // The four page bytes are filler, so they are taken from the result itself and not checked. The
  // external count says 2, yet no entries follow it.
  EXPECT_EQ(build_module(plans[5]), std::string("\x00\x0A\x00\x01\x00\x00\x00\x04\x00\x00", 10) +
                                        build_module(plans[5]).substr(10, 4) +
                                        std::string("\x00\x02\x00\x00", 4));
}

TEST(LibraryBuilder, FillerDiffersBetweenModulesAndRawBytesGoInAsWritten) {
  const ModulePlan plan{.kind = 1, .name = "m", .pagecount = 1, .lastpagelength = 64};
  EXPECT_NE(build_module(plan, 1), build_module(plan, 2));
  EXPECT_EQ(build_from_text("bytes 7d 01 00\nbytes 00ff\n"),
            std::string("\x7D\x01\x00\x00\xFF", 5));
}

TEST(LibraryBuilder, BadLinesAreNamedByNumber) {
  struct Case {
    std::string text;
    std::size_t line;
  };
  // Lines count from 1 and blank ones are included, hence 3 for the second case. Among the limits,
  // 70000 exceeds a 16-bit word, 256 a byte, and the last name is one character over twelve.
  for (const Case& c :
       {Case{"modul program a", 1}, Case{"\n\nmodule", 3}, Case{"module program a pages=1/2", 1},
        Case{"module 70000 a", 1}, Case{"module program a\nmodule program b colour=red", 2},
        Case{"module program a version=1.256", 1}, Case{"bytes 1", 1}, Case{"bytes zz", 1},
        Case{"module program \"open", 1}, Case{"module program thirteenchars", 1},
        Case{"end now", 1}}) {
    SCOPED_TRACE(c.text);
    try {
      build_from_text(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const DescriptionError& error) {
      EXPECT_EQ(error.line(), c.line) << error.what();
    }
  }
}

TEST(LibraryBuilder, SampleFilesAreWhatTheirDescriptionsBuild) {
  const std::string examples = std::string(TARV_SOURCE_DIR) + "/examples/";
  for (const char* name : {"old", "replace", "add"}) {
    SCOPED_TRACE(name);
    std::string built = build_from_text(read_file(examples + name + ".txt"));
    // An empty build would match an empty sample file, so it stops the test before the comparison.
    ASSERT_FALSE(built.empty());
    EXPECT_TRUE(built == read_file(examples + name + ".p22"))
        << "run examples/rebuild.sh after changing a description";
  }
}

}  // namespace
}  // namespace tarv::testkit
