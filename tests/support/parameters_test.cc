// Classification of parameters, PARAMIN files and the work directory from the environment.
#include "support/parameters.h"

#include <gtest/gtest.h>

#include "support/exit_codes.h"
#include "support/support_layer.h"
#include "testkit/job_harness.h"
#include "testkit/testkit.h"

namespace tarv::support {
namespace {

struct Gathered {
  std::optional<int> code;
  std::string output;
  std::string operation, newlibname, workdir, sourcepath;
  std::vector<std::string> items;
};

Gathered gather(std::vector<std::string> args, std::vector<std::string> env = {},
                std::string input = {}) {
  testkit::Harness h(platform::Process{std::move(args), std::move(env)}, std::move(input));
  SupportLayer support(h.rt);
  Gathered g;
  g.code = h.run([&] { support.supportinit(); });
  auto& p = support.params();
  g.output = h.output();
  g.operation = p.operation();
  g.newlibname = p.newlibname();
  g.workdir = p.workdir();
  g.sourcepath = p.sourcepath();
  for (std::uint16_t i = 1; i <= p.count(); ++i) g.items.push_back(p.paramitem(i));
  return g;
}

struct Case {
  std::vector<std::string> args;
  std::string operation, newlibname, workdir;
  std::vector<std::string> items;
};

TEST(Parameters, ClassificationTable) {
  const std::vector<Case> cases = {
      {{"/INSERT"}, "insert", "", "", {}},
      {{"/Extract-abc"}, "extract", "", "", {}},
      {{"=NEW.LIB-D:\\WORK\\\\"}, "", "new.lib", "d:\\work\\", {}},
      {{"=NEW.LIB"}, "", "new.lib", "", {}},
      {{"=-D:\\W"}, "", "", "d:\\w\\", {}},
      {{"=MY-LIB.LIB"}, "", "my", "lib.lib\\", {}},
      {{"=A-B-C"}, "", "a", "b\\", {}},
      {{"=X-\\\\\\"}, "", "x", "", {}},
      {{"PROG.OBJ", "SOURCEPATH-C:\\OBJ", "PROG.OBJ", "LIB-OLD.LIB"},
       "",
       "",
       "",
       {"prog.obj", "c:\\obj\\prog.obj", "lib-c:\\obj\\old.lib"}},
      {{"SOURCEPATH-C:\\OBJ", "ENTRY-5"}, "", "", "", {"entry-c:\\obj\\5"}},
      {{"SOURCEPATH-C:\\OBJ", "SOURCEPATH-.", "A"}, "", "", "", {"a"}},
      {{"SOURCEPATH-C:\\OBJ", "SOURCEPATH-", "A"}, "", "", "", {"a"}},
      {{"SOURCEPATH-C:\\OBJ", "SOURCEPATH-\\", "A"}, "", "", "", {"a"}},
      {{"SOURCEPATH-C:\\", "A"}, "", "", "", {"c:\\a"}},
      // Arguments are split again at characters of code 32 and below; only A to Z fold.
      {{"a.obj\tB.OBJ  \x01"
        "C\xC4.OBJ"},
       "",
       "",
       "",
       {"a.obj", "b.obj", "c\xC4.obj"}},
      {{"mylib-1", "lib-x"}, "", "", "", {"mylib-1", "lib-x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Gathered g = gather(c.args);
    EXPECT_FALSE(g.code.has_value());
    EXPECT_EQ(g.operation, c.operation);
    EXPECT_EQ(g.newlibname, c.newlibname);
    EXPECT_EQ(g.workdir, c.workdir);
    EXPECT_EQ(g.items, c.items);
  }
}

// Long values are kept whole, for the job to refuse a file name that a name cannot hold; a
// SOURCEPATH value of more than 67 characters is kept for the refusal once an item uses it.
TEST(Parameters, LongValuesAreKeptWhole) {
  std::string long_name(100, 'A');
  std::string long_dir(70, 'D');
  Gathered g = gather({"SOURCEPATH-" + long_dir});
  EXPECT_EQ(g.sourcepath, std::string(70, 'd') + "\\");
  g = gather(
      {long_name, "SOURCEPATH-" + long_dir, "X-" + long_name, "=" + long_name + "-" + long_dir},
      {"TARVWORK=" + long_dir});
  ASSERT_EQ(g.items.size(), 2u);
  EXPECT_EQ(g.items[0], std::string(100, 'a'));
  EXPECT_EQ(g.items[1], "x-" + std::string(70, 'd') + "\\" + std::string(100, 'a'));
  EXPECT_EQ(g.newlibname, std::string(100, 'a'));
  EXPECT_EQ(g.workdir, std::string(70, 'd') + "\\");
  EXPECT_TRUE(g.output.empty());
  // From the environment too, with several entries joined.
  g = gather({}, {"TARVWORK=" + std::string(60, 'e'), "TARV_WORK=" + std::string(60, 'f')});
  EXPECT_EQ(g.workdir, std::string(60, 'e') + std::string(60, 'f') + "\\");
  // A 67-character source path gets its separator like any other.
  g = gather({"SOURCEPATH-" + std::string(67, 'S'), "A"});
  EXPECT_EQ(g.items, (std::vector<std::string>{std::string(67, 's') + "\\a"}));
}

// Which SOURCEPATH value the job is to refuse: the first too long one an item was taken with.
TEST(Parameters, TooLongSourcePathIsKeptForTheRefusalWhenUsed) {
  testkit::Harness h(platform::Process{
      {"SOURCEPATH-" + std::string(68, 'A'), "SOURCEPATH-B", "X",
       "SOURCEPATH-" + std::string(69, 'C'), "Y", "SOURCEPATH-" + std::string(70, 'D'), "Z"},
      {}});
  SupportLayer support(h.rt);
  EXPECT_FALSE(h.run([&] { support.supportinit(); }).has_value());
  EXPECT_EQ(support.params().long_sourcepath(), std::string(69, 'c'));
}

TEST(Parameters, WorkDirectoryFromTheEnvironmentKeepsItsCase) {
  Gathered g = gather({"=NEW.LIB"}, {"PATH=/bin", "TARV_WORK=E:\\TMP", "tarvwork=no"});
  EXPECT_EQ(g.workdir, "E:\\TMP\\");
  // Several matching entries are joined in order; lower-case names give no key letters.
  g = gather({}, {"TARVWORK=a", "T-A-R-V-W-O-R-K=b", "XTARVWORK=c"});
  EXPECT_EQ(g.workdir, "ab\\");
  // A work directory from the parameters wins.
  g = gather({"=N-W"}, {"TARVWORK=E:\\TMP"});
  EXPECT_EQ(g.workdir, "w\\");
}

TEST(Parameters, ParaminFilesAreTokenisedAndNestingClosesTheOuterFile) {
  testkit::TempDir dir;
  testkit::write_file(dir / "p1",
                      "A.OBJ  B.OBJ\n\tC.OBJ\x1a"
                      "D.OBJ\n");
  Gathered g = gather({"PARAMIN-" + dir / "p1", "E.OBJ"});
  EXPECT_EQ(g.items, (std::vector<std::string>{"a.obj", "b.obj", "c.obj", "e.obj"}));

  testkit::write_file(dir / "y", "Y1 Y2");
  testkit::write_file(dir / "x", "X1 PARAMIN-" + dir / "y" + " A.OBJ");
  g = gather({"PARAMIN-" + dir / "x", "LAST"});
  EXPECT_EQ(g.items, (std::vector<std::string>{"x1", "y1", "y2", "last"}));

  // No line end at the end, NUL bytes (first, after a token, among blanks) and only blanks.
  testkit::write_file(dir / "z", std::string("\0P\0Q \0\0", 7) + "   R");
  testkit::write_file(dir / "blank", "   \n\t  ");
  g = gather({"PARAMIN-" + dir / "z", "PARAMIN-" + dir / "blank"});
  EXPECT_EQ(g.items, (std::vector<std::string>{"p", "q", "r"}));

  // A token of 100 characters is kept whole.
  testkit::write_file(dir / "long", std::string(100, 'K') + " NEXT");
  g = gather({"PARAMIN-" + dir / "long"});
  EXPECT_EQ(g.items, (std::vector<std::string>{std::string(100, 'k'), "next"}));
}

TEST(Parameters, ParaminFromStandardInput) {
  Gathered g = gather({"PARAMIN-", "AFTER"}, {}, "ONE\nTWO\n");
  EXPECT_EQ(g.items, (std::vector<std::string>{"one", "two", "after"}));
}

TEST(Parameters, MissingParaminEndsTheJobWithCodeTwo) {
  testkit::TempDir dir;
  Gathered g = gather({"A", "PARAMIN-" + dir / "NoSuch"});
  // The name is printed as folded.
  EXPECT_EQ(g.code, 2);
  EXPECT_EQ(g.output, "!!  Paramin file " + dir / "nosuch" + "  not found.\n");
}

TEST(Parameters, AParaminFileNamingItselfIsStopped) {
  testkit::TempDir dir;
  testkit::write_file(dir / "self", "A PARAMIN-" + dir / "self");
  Gathered g = gather({"PARAMIN-" + dir / "self"});
  EXPECT_EQ(g.code, kExitParaminNesting);
  EXPECT_NE(g.output.find("!!  Paramin files nested more than 16 deep"), std::string::npos);
}

// A chain of PARAMIN files, each naming the next after an item of its own: 16 of them are
// read, a 17th is one too many.
TEST(Parameters, ParaminFilesNestSixteenDeep) {
  testkit::TempDir dir;
  auto chain = [&](int length) {
    for (int i = 1; i <= length; ++i) {
      std::string next = i < length ? " PARAMIN-" + dir / ("f" + std::to_string(i + 1)) : "";
      testkit::write_file(dir / ("f" + std::to_string(i)), "I" + std::to_string(i) + next);
    }
    return gather({"PARAMIN-" + dir / "f1"});
  };
  Gathered g = chain(16);
  EXPECT_FALSE(g.code.has_value());
  ASSERT_EQ(g.items.size(), 16u);
  EXPECT_EQ(g.items.back(), "i16");
  EXPECT_TRUE(g.output.empty());

  g = chain(17);
  EXPECT_EQ(g.code, kExitParaminNesting);
  EXPECT_EQ(g.items.size(), 16u);
  EXPECT_EQ(g.output, "!!  Paramin files nested more than 16 deep at " + dir / "f17" +
                          " (does a PARAMIN file name itself?)\n");
}

TEST(Parameters, ItemFetchAndHelp) {
  testkit::Harness h(platform::Process{{"HELP", "b"}, {}});
  SupportLayer support(h.rt);
  support.supportinit();
  auto& p = support.params();
  EXPECT_TRUE(p.help_asked());
  EXPECT_EQ(p.paramitem(2), "b");
  EXPECT_EQ(p.paramitem(1), "help");
  EXPECT_EQ(p.paramitem(3), "");
  EXPECT_EQ(p.paramitem(0), "");

  testkit::Harness none;
  SupportLayer empty(none.rt);
  empty.supportinit();
  EXPECT_TRUE(empty.params().help_asked());
  EXPECT_EQ(empty.params().count(), 0);
  EXPECT_EQ(empty.params().paramitem(1), "");

  testkit::Harness lower(platform::Process{{"help"}, {}});
  SupportLayer folded(lower.rt);
  folded.supportinit();
  EXPECT_FALSE(folded.params().help_asked());
}

TEST(Parameters, ListNodesComeFromTheHeap) {
  testkit::Harness h(platform::Process{{"A", "B", "C"}, {}});
  h.heap.set_limit(100);
  SupportLayer support(h.rt);
  auto code = h.run([&] { support.supportinit(); }, true);
  EXPECT_EQ(code, 203);
  EXPECT_NE(h.output().find("!  error  in tarvunit. \n*** Runtime error ( 203): Heap overflow,"),
            std::string::npos);
}

}  // namespace
}  // namespace tarv::support
