// tarvmake's command line: switches anywhere before "--", as tarv takes them; a misused
// switch exits 64 with the usage and nothing written; two operands are needed (else 2).
#include <gtest/gtest.h>

#include <filesystem>

#include "support/version.h"
#include "testkit/testkit.h"

namespace tarv::testkit {
namespace {

// Runs tarvmake in a scratch directory and checks its exit code, its two output streams and the
// file it leaves. A reference library is built first, then a table of command lines is run, and
// last come operands that begin with "-". Relative names work because the program is started in
// that directory.
JobResult make(const std::vector<std::string>& args, const TempDir& dir) {
  return run_program(args, {}, {}, dir.path().string(), "tarvmake");
}

TEST(Tarvmake, SwitchesStandAnywhereBeforeTheEndOfThem) {
  TempDir dir;
  // The module names differ, x and y, so the bytes of a library tell which description it was
  // built from.
  write_file(dir / "d.txt", "module data x\nend\n");
  write_file(dir / "-d.txt", "module data y\nend\n");
  // The bytes are kept in memory because the loop below removes out.p22.
  const std::string built = [&] {
    EXPECT_EQ(make({"d.txt", "out.p22"}, dir).code, 0);
    return read_file(dir / "out.p22");
  }();
  const std::string usage = "usage: tarvmake DESCRIPTION OUTPUT\n";
  const std::string misuse_tail = usage + "Try 'tarvmake --help' for more information.\n";
  const std::string version = "tarvmake " + std::string(support::kVersion) + "\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string output;  // a prefix
    std::string errors;
    bool built;  // out.p22 holds the library of d.txt
  };
  const std::vector<Case> cases = {
      {{"d.txt", "out.p22", "--version"}, 0, version, "", false},
      {{"d.txt", "-V", "out.p22"}, 0, version, "", false},
      {{"d.txt", "out.p22", "-h"}, 0, usage, "", false},
      {{"--bogus", "d.txt", "out.p22"},
       64,
       "",
       "tarvmake: --bogus: unknown switch\n" + misuse_tail,
       false},
      {{"d.txt", "out.p22", "-x"}, 64, "", "tarvmake: -x: unknown switch\n" + misuse_tail, false},
      {{"-hx", "d.txt", "out.p22"}, 0, usage, "", false},
      {{"--help=yes"}, 64, "", "tarvmake: --help=yes: unknown switch\n" + misuse_tail, false},
      {{"d.txt"}, 2, "", usage, false},
      {{"d.txt", "out.p22", "extra"}, 2, "", usage, false},
      {{"--", "d.txt", "out.p22"}, 0, "", "", true},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    // Without this, the library from an earlier run would make a refused command line look as if
    // it had built one.
    std::filesystem::remove(dir / "out.p22");
    const JobResult result = make(c.args, dir);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.output.substr(0, c.output.size()), c.output);
    // An empty prefix matches any output, since substr(0, 0) is empty, so silence needs its own
    // check.
    if (c.output.empty()) {
      EXPECT_EQ(result.output, "");
    }
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(exists(dir / "out.p22"), c.built);
  }
  // A description whose name begins with "-" after "--"; "-5" is an operand anyway.
  write_file(dir / "y.txt", read_file(dir / "-d.txt"));
  ASSERT_EQ(make({"y.txt", "y.p22"}, dir).code, 0);
  ASSERT_EQ(make({"--", "-d.txt", "-5"}, dir).code, 0);
  EXPECT_EQ(read_file(dir / "-5"), read_file(dir / "y.p22"));
  // Equal bytes here would mean d.txt had been read in place of -d.txt.
  EXPECT_NE(read_file(dir / "-5"), built);
  const JobResult unescaped = make({"-d.txt", "out.p22"}, dir);
  EXPECT_EQ(unescaped.code, 64);
  // Only the first letter is reported, "-d" from "-d.txt", while a "--" switch is named whole.
  EXPECT_EQ(unescaped.errors, "tarvmake: -d: unknown switch\n" + misuse_tail);
}

}  // namespace
}  // namespace tarv::testkit
