// Classification of parameters, PARAMIN files and the work directory from the environment.
#include "support/parameters.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "support/exit_codes.h"
#include "support/support_layer.h"
#include "testkit/job_harness.h"
#include "testkit/testkit.h"

namespace tarv::support {
namespace {

struct Gathered {
  std::optional<int> code;
  std::string output;
  std::string errors;
  std::string operation, newlibname, workdir, sourcepath;
  std::vector<std::string> items;
};

// `input_error`: the read of standard input after `input` fails with that errno.
Gathered gather(std::vector<std::string> args, std::vector<std::string> env = {},
                std::string input = {}, int input_error = 0) {
  testkit::Harness h(platform::Process{std::move(args), std::move(env)}, std::move(input));
  h.console.fail_input(input_error);
  SupportLayer support(h.rt);
  Gathered g;
  g.code = h.run([&] { support.supportinit(); });
  auto& p = support.params();
  g.output = h.output();
  g.errors = h.console.errors();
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

// Long values are kept whole, however long: the host says which names it cannot take.
TEST(Parameters, LongValuesAreKeptWhole) {
  std::string long_name(5000, 'A');
  std::string long_dir(4200, 'D');
  Gathered g = gather({"SOURCEPATH-" + long_dir});
  EXPECT_EQ(g.sourcepath, std::string(4200, 'd') + "\\");
  g = gather(
      {long_name, "SOURCEPATH-" + long_dir, "X-" + long_name, "=" + long_name + "-" + long_dir},
      {"TARVWORK=" + long_dir});
  ASSERT_EQ(g.items.size(), 2u);
  EXPECT_EQ(g.items[0], std::string(5000, 'a'));
  EXPECT_EQ(g.items[1], "x-" + std::string(4200, 'd') + "\\" + std::string(5000, 'a'));
  EXPECT_EQ(g.newlibname, std::string(5000, 'a'));
  EXPECT_EQ(g.workdir, std::string(4200, 'd') + "\\");
  EXPECT_TRUE(g.output.empty());
  // From the environment too, with several entries joined.
  g = gather({}, {"TARVWORK=" + std::string(60, 'e'), "TARV_WORK=" + std::string(60, 'f')});
  EXPECT_EQ(g.workdir, std::string(60, 'e') + std::string(60, 'f') + "\\");
  // A 67-character source path gets its separator like any other.
  g = gather({"SOURCEPATH-" + std::string(67, 'S'), "A"});
  EXPECT_EQ(g.items, (std::vector<std::string>{std::string(67, 's') + "\\a"}));
}

// A PARAMIN token up to kTokenCapacity characters is kept whole; of a longer one the rest is
// dropped, and every name taken from it that reaches the cut is still too long for the host
// (it can never be taken for another, shorter name).
TEST(Parameters, ALongParaminTokenLosesOnlyWhatNoNameCanHold) {
  constexpr std::size_t kCap = kTokenCapacity;
  constexpr std::size_t kPath = platform::kHostPathMax;
  struct TokenCase {
    std::string what;
    std::string token;
    // What the token gives: the part that reaches the cut and the length it keeps at least.
    std::function<std::string(const Gathered&)> part;
    std::size_t at_least;
  };
  auto item = [](const Gathered& g) { return g.items.empty() ? std::string() : g.items.back(); };
  const std::vector<TokenCase> cases = {
      {"an item of the capacity", std::string(kCap, 'i'), item, kCap},
      {"an item beyond it", std::string(kCap + 100, 'i'), item, kCap},
      {"LIB- and a name beyond it", "LIB-" + std::string(kCap, 'l'), item, kPath},
      {"a source path beyond it, then used", "SOURCEPATH-" + std::string(kCap, 's') + " A", item,
       kPath},
      {"a new library beyond it", "=" + std::string(kCap, 'n'),
       [](const Gathered& g) { return g.newlibname; }, kPath},
      {"a short new library and a work directory beyond it",
       "=" + std::string(kPath - 1, 'n') + "-" + std::string(kCap, 'w'),
       [](const Gathered& g) { return g.workdir; }, kPath},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir dir;
    testkit::write_file(dir / "p", c.token + "\n");
    Gathered g = gather({"PARAMIN-" + dir / "p"});
    EXPECT_FALSE(g.code.has_value()) << g.output;
    const std::string part = c.part(g);
    EXPECT_GE(part.size(), c.at_least);
    EXPECT_LE(part.size(), kCap + 1);  // a work directory gets its separator
  }
}

TEST(Parameters, AParaminFileMustBeARegularFile) {
  testkit::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct FileCase {
    std::string name;
    int code;
    std::string output;
  };
  const std::vector<FileCase> cases = {
      {"/dev/zero", 2, "!!  Paramin file /dev/zero  not a regular file.\n"},
      {"/dev/null", 2, "!!  Paramin file /dev/null  not a regular file.\n"},
      {dir / "fifo", 2, "!!  Paramin file " + dir / "fifo" + "  not a regular file.\n"},
      // A directory keeps its report.
      {dir.path().string(), 2, "!!  Paramin file " + dir.path().string() + "  not found.\n"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    Gathered g = gather({"A", "PARAMIN-" + c.name});
    EXPECT_EQ(g.code, c.code);
    EXPECT_EQ(g.output, c.output);
  }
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
  // The tokens dropped are counted, and said: the outer file by name, how many.
  EXPECT_EQ(g.errors, "tarv: " + dir / "x" + ": warning: nested PARAMIN file " + dir / "y" +
                          " ends it; tokens after it not read: 1\n");
  testkit::write_file(dir / "x", "X1 PARAMIN-" + dir / "y" + " A.OBJ\nB.OBJ\tC\x1a" + "D");
  g = gather({"PARAMIN-" + dir / "x"});
  EXPECT_EQ(g.items, (std::vector<std::string>{"x1", "y1", "y2"}));
  EXPECT_EQ(g.errors, "tarv: " + dir / "x" + ": warning: nested PARAMIN file " + dir / "y" +
                          " ends it; tokens after it not read: 3\n");
  // Nothing follows the nested file: nothing is lost, nothing said.
  testkit::write_file(dir / "x", "X1 PARAMIN-" + dir / "y" + "\n\n");
  g = gather({"PARAMIN-", "LAST"}, {}, "S1 PARAMIN-" + dir / "x" + " S2 S3");
  EXPECT_EQ(g.items, (std::vector<std::string>{"s1", "x1", "y1", "y2", "last"}));
  EXPECT_EQ(g.errors, "tarv: standard input: warning: nested PARAMIN file " + dir / "x" +
                          " ends it; tokens after it not read: 2\n");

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
  // Standard input named inside itself reads on where it stands: nothing is dropped.
  g = gather({"PARAMIN-", "AFTER"}, {}, "ONE PARAMIN- TWO\n");
  EXPECT_EQ(g.items, (std::vector<std::string>{"one", "two", "after"}));
  EXPECT_EQ(g.errors, "");
}

// A PARAMIN file whose read fails, at once or halfway, is not a shorter list: the job ends
// with the report of a PARAMIN file that cannot be used, the host's words and its result
// code (162 for a failing device, 5 for a directory), and no item after the failure is
// taken.
TEST(Parameters, AParaminFileThatCannotBeReadEndsTheJobWithTheHostsCode) {
  struct ReadCase {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    int input_error;
    int code;
    std::string output;
    std::string errors;
    std::vector<std::string> items;
  };
  const std::vector<ReadCase> cases = {
      // Offset 0 of the process's memory is mapped to nothing: EIO.
      {"a file the host cannot read",
       {"A", "PARAMIN-/proc/self/mem", "B"},
       "",
       0,
       162,
       "!!  Paramin file /proc/self/mem  not found.\n",
       "tarv: /proc/self/mem: cannot read the PARAMIN file: Input/output error\n",
       {"a"}},
      {"a directory on standard input",
       {"A", "PARAMIN-", "B"},
       "",
       EISDIR,
       5,
       "!!  Paramin file   not found.\n",
       "tarv: standard input: cannot read the PARAMIN file: Is a directory\n",
       {"a"}},
      {"standard input that fails halfway",
       {"PARAMIN-", "B"},
       "ONE TWO TH",
       EIO,
       162,
       "!!  Paramin file   not found.\n",
       "tarv: standard input: cannot read the PARAMIN file: Input/output error\n",
       {"one", "two"}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    Gathered g = gather(c.args, {}, c.input, c.input_error);
    EXPECT_EQ(g.code, c.code);
    EXPECT_EQ(g.output, c.output);
    EXPECT_EQ(g.errors, c.errors);
    EXPECT_EQ(g.items, c.items);
  }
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
  // A node holds 79 characters, or a longer item whole.
  struct NodeCase {
    std::size_t length;
    bool fits;
  };
  for (const NodeCase& c :
       {NodeCase{79, true}, NodeCase{1, true}, NodeCase{495, true}, NodeCase{496, false}}) {
    SCOPED_TRACE(c.length);
    testkit::Harness one(platform::Process{{std::string(c.length, 'a')}, {}});
    one.heap.set_limit(500);
    SupportLayer layer(one.rt);
    auto ended = one.run([&] { layer.supportinit(); });
    EXPECT_EQ(!ended.has_value(), c.fits);
  }
}

}  // namespace
}  // namespace tarv::support
