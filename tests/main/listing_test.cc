// The listing: module lines field by field, the mode words, the column header before every
// 60th line, the line count that never wraps, the head of the update pass, and names whose
// control bytes a terminal is not sent.
#include "main/listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "builder/library_builder.h"
#include "main/job.h"
#include "support/descriptor_words.h"
#include "testkit/child_process.h"
#include "testkit/job_harness.h"
#include "testkit/pseudo_terminal.h"
#include "testkit/testkit.h"

namespace tarv {
namespace {

// Builds the descriptor through a ModulePlan, so a test names only the fields that are listed.
// Date and time left at 0 list as "1900.00.00:00.00".
support::ModuleDescriptor module(std::uint16_t kind, std::string name, std::uint8_t version,
                                 std::uint8_t revision, std::uint16_t date = 0,
                                 std::uint16_t time = 0) {
  testkit::ModulePlan plan{.kind = kind, .name = std::move(name)};
  plan.version = version;
  plan.revision = revision;
  plan.sourcedate = date;
  plan.sourcetime = time;
  return testkit::descriptor_of(plan);
}

// Splits at newlines and keeps empty lines as "". A final newline adds no extra element, so
// indexes into the result are line positions in the listing.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The harness must be declared before the listing: members are built in declaration order, and the
// listing is constructed from h.rt. What it writes is read back with h.output().
class ListingTest : public testing::Test {
 protected:
  testkit::Harness h;
  Listing listing{h.rt};
};

TEST_F(ListingTest, ModuleLinesFieldByField) {
  const std::uint16_t may30 = support::date_word(1990, 5, 30);
  const std::uint16_t at1425 = support::time_word(14, 25);
  struct Case {
    std::uint16_t nr;
    support::ModuleDescriptor desc;
    std::string_view action;
    std::string line;
  };
  // The number is right-aligned in 8 columns, the version in 4, and the revision left-aligned in 7
  // before the action, which is cut to 12 characters. Kinds 4 and 5 share the words of 2 and 3;
  // kind 7 has no word, so its name moves left. A name keeps its leading blanks and ends before
  // '#': "  ab#rest" lists as "  ab".
  const Case cases[] = {
      {3, module(2, "sortlist", 1, 2, may30, at1425), kInserted,
       "       3  PROCEDURE sortlist  1990.05.30:14.25   1.2      inserted"},
      {1, module(1, "a", 0, 0), kDeleted,
       "       1  PROGRAM   a  1900.00.00:00.00   0.0      deleted"},
      {12, module(3, "f", 9, 7), kAppended,
       "      12  FUNCTION  f  1900.00.00:00.00   9.7      appended"},
      {65535, module(6, "d", 255, 12), kExtracted,
       "   65535  DATA      d  1900.00.00:00.00 255.12     extracted"},
      {7, module(5, "x", 10, 123), kInserted,
       "       7  FUNCTION  x  1900.00.00:00.00  10.123    inserted"},
      {8, module(4, "p", 1, 255), kInserted,
       "       8  PROCEDURE p  1900.00.00:00.00   1.255    inserted"},
      {9, module(7, "noword", 1, 0), kInserted,
       "       9  noword  1900.00.00:00.00   1.0      inserted"},
      {10,
       module(2, "ABCDEFGHIJKL", 2, 3, support::date_word(2027, 12, 9), support::time_word(9, 5)),
       "an action cut to twelve",
       "      10  PROCEDURE ABCDEFGHIJKL  2027.12.09:09.05   2.3      an action cu"},
      {11, module(2, "  ab#rest", 1, 1), kInserted,
       "      11  PROCEDURE   ab  1900.00.00:00.00   1.1      inserted"},
  };
  // All lines are compared as one text, so a stray line or blank between modules fails too. Nine
  // lines stay below the 60th, so no column header is due.
  std::string expected;
  for (const Case& c : cases) {
    listing.listline(c.nr, c.desc, c.action);
    expected += c.line + "\n";
  }
  EXPECT_EQ(h.output(), expected);
  EXPECT_EQ(listing.linecount(), std::size(cases));
}

// Names are not padded, so a shorter one pulls the date and all after it to the left. Only a name
// of the full 12 letters puts every field under its heading.
TEST_F(ListingTest, TwelveLetterNamesSitUnderTheirHeadings) {
  // The raw words are listed without a calendar check: 0x113F is 8*512 + 9*32 + 31 and shows as
  // 1908.09.31, a day September does not have; 0x0399 is 14*64 + 25 and shows as 14.25.
  listing.listline(12345, module(2, "ABCDEFGHIJKL", 200, 1, 0x113F, 0x0399), kExtracted);
  const std::string line = lines(h.output()).at(0);
  auto column = [&](std::string_view heading) { return kColumnHeader.find(heading); };
  // Both sides are the position just past the text, so the number's last digit must stand under
  // the last letter of "nr" however many digits it has.
  EXPECT_EQ(line.find("12345") + 5, column("nr") + 2);
  EXPECT_EQ(line.find("PROCEDURE"), column("kind"));
  EXPECT_EQ(line.find("ABCDEFGHIJKL"), column("name"));
  EXPECT_EQ(line.find("1908.09.31:14.25"), column("source date"));
  // Offset 50 is 8 for the number, 2 blanks, 10 for the kind and its blank, 12 for the name, 2
  // blanks and 16 for date and time.
  EXPECT_EQ(line.substr(50, 4), " 200") << "the version right-aligned in columns 51 to 54";
  EXPECT_EQ(line.find("extracted"), column("changes"));
}

// Each word is padded to 8 characters, so what follows it in the head starts in the same column
// for all three operations.
TEST(ListingFormatters, ModeWords) {
  EXPECT_EQ(mode_word(UpdateMode::insert), "INSERT  ");
  EXPECT_EQ(mode_word(UpdateMode::remove), "DELETE  ");
  EXPECT_EQ(mode_word(UpdateMode::extract), "EXTRACT ");
}

TEST_F(ListingTest, ColumnHeaderBeforeEvery60thLine) {
  const auto desc = module(2, "m", 1, 0);
  for (std::uint16_t nr = 1; nr <= 130; ++nr) listing.listline(nr, desc, kInserted);
  const std::vector<std::string> out = lines(h.output());
  // Each of the two headers takes three lines: an empty one, the header and another empty one.
  ASSERT_EQ(out.size(), 130u + 2 * 3);
  std::vector<std::size_t> headers;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == kColumnHeader) headers.push_back(i);
  }
  // 59 lines, then empty, header, empty, lines 60 to 119, the same, lines 120 to 130.
  ASSERT_EQ(headers, (std::vector<std::size_t>{60, 123}));
  for (std::size_t at : headers) {
    EXPECT_EQ(out[at - 1], "");
    EXPECT_EQ(out[at + 1], "");
  }
  // Before the first header line n is at index n-1, after it at n+2, after the second at n+5: 59
  // at 58, 60 at 62, 119 at 121, 120 at 125.
  EXPECT_EQ(out[58].substr(0, 8), "      59");
  EXPECT_EQ(out[62].substr(0, 8), "      60");
  EXPECT_EQ(out[121].substr(0, 8), "     119");
  EXPECT_EQ(out[125].substr(0, 8), "     120");
  EXPECT_EQ(out.back().substr(0, 8), "     130");
  // The headers and their empty lines are not counted, or this would be 136 and the next header
  // would come too early.
  EXPECT_EQ(listing.linecount(), 130);
}

TEST_F(ListingTest, LineCountNeverWraps) {
  const auto desc = module(6, "d", 1, 0);
  // Brings the count to the largest value 16 bits hold, so that the next line is the first that
  // could wrap it to 0.
  for (int n = 0; n < 65535; ++n) listing.listline(1, desc, kAppended);
  EXPECT_EQ(listing.linecount(), 65535);
  // The 65,536th line ends the run with code 201, and the count keeps its last value instead of
  // starting again at 0.
  EXPECT_EQ(h.run([&] { listing.listline(1, desc, kAppended); }), 201);
  EXPECT_EQ(listing.linecount(), 65535);
}

// Paths are shown in capitals with backslashes. Day and minute are not padded with zeros, so five
// past two is "14:5". The column header comes from head_new, after the newlib line.
TEST_F(ListingTest, HeadNamesBothLibrariesWithTheOldOnesDateAndTime) {
  listing.head_old(UpdateMode::insert, "/libs/old.p22", {1990, 5, 30, 14, 5});
  listing.head_new("/libs/lib.p22");
  EXPECT_EQ(h.output(),
            "\n"
            "--   TARV INSERT   oldlib file: \\LIBS\\OLD.P22   1990-5-30 14:5\n"
            "                   newlib file: \\LIBS\\LIB.P22\n"
            "\n" +
                std::string(kColumnHeader) +
                "\n"
                "\n");

  // A fresh harness starts with empty output. The path is shown with "." and ".." resolved, and an
  // hour of one digit gets a blank before it: " 9:0".
  testkit::Harness other;
  Listing second(other.rt);
  second.head_old(UpdateMode::extract, "/a/../b/./x.p22", {2001, 12, 1, 9, 0});
  EXPECT_EQ(other.output(), "\n--   TARV EXTRACT  oldlib file: \\B\\X.P22   2001-12-1  9:0\n");
  EXPECT_EQ(second.linecount(), 0) << "head lines are not module lines";
}

// A job on a library whose directory name holds an escape sequence and whose second module
// is named with another and a bell; the job deletes that module, so that its line is listed.
class HostileNames : public testing::Test {
 protected:
  HostileNames() {
    std::filesystem::create_directory(work);
    testkit::write_file(work + "/old.p22", testkit::build_library({{.kind = 1, .name = "plain"},
                                                                   {.kind = 2, .name = kModule}}));
  }
  // The listing of the job run in this process, its standard output a terminal or not.
  std::string listing(bool terminal) {
    platform::MemoryConsole console({}, false, terminal);
    platform::PosixHost host(console);
    platform::MemoryBudget heap;
    // The current directory belongs to the whole process, and the job finds "old" relative to it.
    // It is put back before returning; the check between is an EXPECT, so a failed job still
    // reaches that step.
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(work);
    EXPECT_EQ(run_tarv(host, heap, {kArgs, {}}), 0) << console.output();
    std::filesystem::current_path(saved);
    return console.output();
  }

  // The "\a" is the bell and the "b" after it an ordinary letter, so the name has 8 bytes, two of
  // them controls.
  static constexpr const char* kModule = "a\x1b]0;x\ab";
  // Each control byte becomes one '?', so the name keeps its length and the fields after it their
  // places.
  static constexpr const char* kModuleLine =
      "       2  PROCEDURE a?]0;x?b  1900.00.00:00.00   0.0      deleted";
  // The module is chosen by entry number, so its name need not be typed. The result goes to "new",
  // which leaves old.p22 with both modules, and a test can run the job again on the same library.
  inline static const std::vector<std::string> kArgs = {"/DELETE", "=new", "lib-old", "entry-2"};
  testkit::TempDir dir;
  // Must stay below dir, whose path it is built from.
  const std::string work = dir / "w\x1b[2J";
};

TEST_F(HostileNames, ATerminalIsShownQuestionMarksARedirectedListingKeepsTheBytes) {
  const std::string shown = listing(true);
  const auto out = lines(shown);
  EXPECT_NE(std::find(out.begin(), out.end(), kModuleLine), out.end()) << shown;
  // The line starting with "--" names the old library and the one after it the new. Only the end
  // of each path is checked, since the temporary directory's own path comes before it.
  const auto head = std::find_if(out.begin(), out.end(),
                                 [](const std::string& line) { return line.starts_with("--"); });
  ASSERT_NE(head, out.end()) << shown;
  EXPECT_TRUE(head->find("\\W?[2J\\OLD.P22") != std::string::npos) << *head;
  EXPECT_TRUE(std::next(head)->find("\\W?[2J\\NEW.P22") != std::string::npos) << *std::next(head);
  EXPECT_TRUE(std::none_of(shown.begin(), shown.end(), [](char c) {
    return c != '\n' && support::visible_name(std::string_view(&c, 1)) != std::string_view(&c, 1);
  })) << shown;

  const std::string redirected = listing(false);
  EXPECT_NE(redirected.find(std::string("PROCEDURE ") + kModule + "  1900"), std::string::npos);
  EXPECT_NE(redirected.find("\\W\x1b[2J\\OLD.P22"), std::string::npos);
  EXPECT_NE(redirected.find("\\W\x1b[2J\\NEW.P22"), std::string::npos);
  // The rule is applied to both sides, so whatever it does to line ends it does to both, and only
  // a difference in the listing itself can fail here.
  EXPECT_EQ(support::visible_name(redirected), support::visible_name(shown))
      << "the same listing but its bytes";
}

// The real program with a pseudo-terminal as its standard output (its end of line arrives
// as "\r\n") lists what the job in this process lists on a terminal.
TEST_F(HostileNames, TheProgramOnAPseudoTerminal) {
  testkit::PseudoTerminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << terminal.why();
  std::string got;
  int code = -1;
  {
    testkit::ChildProcess job(
        testkit::program_path("tarv"), kArgs,
        {.env = {"TARVWORK=" + work}, .cwd = work, .stdout_fd = terminal.slave()});
    // The reader sees the end only when every descriptor of the slave side is closed, so this
    // process must give up its own copy before reading.
    terminal.close_slave();
    // Reading comes before wait(): a child whose output fills the terminal's buffer would block,
    // and waiting for it first would never end.
    got = terminal.read_until();  // until the child has gone and closed its end
    code = job.wait();
  }
  EXPECT_EQ(code, 0) << got;
  std::erase(got, '\r');
  EXPECT_NE(got.find(std::string(kModuleLine) + "\n"), std::string::npos) << got;
  EXPECT_EQ(got.find('\x1b'), std::string::npos) << got;
  EXPECT_EQ(got, listing(true));
}

// Every other line of the listing that carries a module name shows it by the same rule:
// the real program, its standard output a pseudo-terminal, on modules whose names hold an
// escape sequence and C1 controls (CSI 0x9B, NEL 0x85).
TEST(NamesOnATerminal, WarningsAndReportsShowControlBytesAsQuestionMarks) {
  testkit::PseudoTerminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << terminal.why();
  // The terminal serves all cases, and each opens the slave side anew by name. A copy kept open
  // here would hide the end of every child's output.
  terminal.close_slave();
  const std::string name = "d\x1b[2J\x9b\x85";
  const std::string item = "q\x9b[1m\x85";  // an item ends at a C0 control
  // One more than the 32000 the report is about; the job only warns and still ends with code 0.
  testkit::ModulePlan long_desc{.kind = 1, .name = name, .desclength = 32001};
  // No pages, yet a last page of 5: sizes that end the job with code 100, unlike the other three
  // cases.
  testkit::ModulePlan no_pages{
      .kind = 1, .name = name, .pagecount = 0, .pagelength = 10, .lastpagelength = 5};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string library;
    std::string object;
    int code;
    std::string line;
  };
  const std::string plain = testkit::build_library({{.kind = 1, .name = "a"}});
  const Case cases[] = {
      {"a name twice in an object file",
       {"/INSERT", "=new", "obj", "lib-old"},
       plain,
       testkit::build_library({{.kind = 2, .name = name}, {.kind = 2, .name = name}}, false),
       0,
       "!   Duplicate entry name: d?[2J??     "},
      {"a name twice among the items",
       {"/DELETE", "=new", "lib-old", item, item},
       plain,
       "",
       0,
       "*   Duplicate entry name: q?[1m?      "},
      {"a descriptor length above 32000",
       {"/DELETE", "=new", "lib-old", "x"},
       testkit::build_library({long_desc}),
       "",
       0,
       "!  descriptor length : 32001   d?[2J??"},
      {"sizes that do not fit",
       {"/DELETE", "=new", "lib-old", "x"},
       testkit::build_library({no_pages}),
       "",
       100,
       "*** Bad module sizes: d?[2J?? in old.P22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir dir;
    testkit::write_file(dir / "old.p22", c.library);
    if (!c.object.empty()) testkit::write_file(dir / "obj.p22", c.object);
    // O_NOCTTY keeps the terminal from becoming this process's controlling one. O_CLOEXEC keeps
    // the extra descriptor out of the child, which gets the slave as its standard output.
    const int slave = ::open(terminal.slave_name().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0) << std::strerror(errno);
    std::string got;
    int code = -1;
    {
      testkit::ChildProcess job(testkit::program_path("tarv"), c.args,
                                {.env = {"TARVWORK=" + dir.path().string()},
                                 .cwd = dir.path().string(),
                                 .stdout_fd = slave});
      ::close(slave);
      got = terminal.read_until();
      code = job.wait();
    }
    std::erase(got, '\r');
    EXPECT_EQ(code, c.code) << got;
    // The newline pins the end of the line, so the blanks that pad a name count as well.
    EXPECT_NE(got.find(c.line + "\n"), std::string::npos) << got;
    EXPECT_TRUE(std::none_of(got.begin(), got.end(), [](char ch) {
      return ch != '\n' &&
             support::visible_name(std::string_view(&ch, 1)) != std::string_view(&ch, 1);
    })) << got;
  }
}

}  // namespace
}  // namespace tarv
