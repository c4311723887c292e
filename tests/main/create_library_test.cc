// --create: a missing old library is read as an empty one, so /INSERT makes a library from
// nothing; its listing is that of a job on an empty file of that name, dated when the job
// ran. Only a plainly missing library is taken so: a link that leads nowhere, a directory,
// or a missing directory on the way keep the report of a missing file, and without the
// switch nothing changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>

#include "job_fixture.h"

namespace tarv::testkit {
namespace {

namespace fs = std::filesystem;

using CreateLibrary = JobTest;

// The listing's date of the old library, "yyyy-m-d hh:mm" as its head writes it.
std::string head_date(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%7d-%d-%d%3d:%d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min);
  return text;
}

// `output` without the old library's date at the end of the head's line, which `date`
// receives.
std::string without_date(const std::string& output, std::string& date) {
  const std::size_t line = output.find("oldlib file: ");
  const std::size_t end = output.find('\n', line);
  std::smatch found;
  const std::string head = output.substr(line, end - line);
  if (!std::regex_search(head, found, std::regex(" *[0-9]+-[0-9]+-[0-9]+ *[0-9]+:[0-9]+$"))) {
    return output;
  }
  date = found.str();
  return output.substr(0, line + static_cast<std::size_t>(found.position())) + output.substr(end);
}

// Every operation on a missing library, in place and under another name: the listing and
// the new library are those of the same job on an empty file, and the date is the job's.
TEST_F(CreateLibrary, AMissingLibraryIsReadAsAnEmptyOne) {
  struct Case {
    std::vector<std::string> args;  // after -c
    std::string old_file;           // the empty file the job without -c reads
    std::string new_file;
    int code;
  };
  const std::vector<Case> cases = {
      {{"/INSERT", "=lib", "obj", "lib-lib"}, "lib.P22", "lib.P22", 0},
      {{"/INSERT", "=new", "obj", "lib-old"}, "old.P22", "new.P22", 0},
      {{"/INSERT", "=Lib.x", "obj", "lib-Lib.x"}, "lib.x", "lib.x", 0},
      {{"/DELETE", "=lib", "lib-lib", "a"}, "lib.P22", "lib.P22", 0},
      {{"/EXTRACT", "=new", "lib-old", "a"}, "old.P22", "new.P22", 1},
  };
  write_modules("obj.p22", {module(2, "a"), module(3, "b")}, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--create");
    const std::time_t before = std::time(nullptr);
    const JobResult created = tarv(args);
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(created.code, c.code) << created.errors;
    ASSERT_TRUE(exists(path(c.new_file))) << created.output;
    const std::string made = read_file(path(c.new_file));
    fs::remove(path(c.new_file));
    EXPECT_FALSE(exists(path(c.old_file)));

    write_file(path(c.old_file), "");
    const JobResult seeded = tarv(c.args);
    EXPECT_EQ(seeded.code, c.code);
    EXPECT_EQ(read_file(path(c.new_file)), made);
    std::string created_date, seeded_date;
    EXPECT_EQ(without_date(created.output, created_date), without_date(seeded.output, seeded_date));
    EXPECT_EQ(created.errors, seeded.errors);
    EXPECT_TRUE(created_date == head_date(before) || created_date == head_date(after))
        << created_date;
    fs::remove(path(c.old_file));
    fs::remove(path(c.new_file));
  }
}

// An existing library is read as without the switch; a dry run makes nothing.
TEST_F(CreateLibrary, AnExistingLibraryOrADryRunIsAsWithoutIt) {
  write_modules("obj.p22", {module(2, "a")}, false);
  write_modules("lib.p22", {module(2, "a", 3), module(2, "z")}, true, 5);
  const JobResult plain = tarv({"-n", "/INSERT", "=lib", "obj", "lib-lib"});
  const JobResult created = tarv({"-nc", "/INSERT", "=lib", "obj", "lib-lib"});
  EXPECT_EQ(created.code, 0);
  EXPECT_EQ(created.output, plain.output);
  fs::remove(path("lib.p22"));
  const JobResult dry = tarv({"/INSERT", "=lib", "obj", "lib-lib", "-c", "--dry-run"});
  EXPECT_EQ(dry.code, 0);
  EXPECT_EQ(dry.errors, "tarv: lib.P22: dry run: not written\n");
  EXPECT_FALSE(exists(path("lib.P22")));
}

// What is not plainly missing keeps today's report and code 2, and stays as it is.
TEST_F(CreateLibrary, OnlyAPlainlyMissingLibraryIsTakenAsEmpty) {
  write_modules("obj.p22", {module(2, "a")}, false);
  struct Case {
    std::string what;
    std::function<void()> make;
    std::string lib;  // the LIB- parameter
    std::string errors;
  };
  const std::vector<Case> cases = {
      {"a link that leads nowhere",
       [&] { fs::create_symlink(path("nowhere.p22"), path("lib.P22")); }, "lib-lib",
       "tarv: lib: cannot open the old library: No such file or directory\n"},
      {"such a link in other letters",
       [&] { fs::create_symlink(path("nowhere.p22"), path("LIB.P22")); }, "lib-lib",
       "tarv: lib: cannot open the old library: No such file or directory\n"},
      {"a directory", [&] { fs::create_directory(path("lib.P22")); }, "lib-lib",
       "tarv: lib.P22: is a directory\n"},
      {"a missing directory on the way", [] {}, "lib-nodir/lib",
       "tarv: nodir/lib: cannot open the old library: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    const JobResult result = tarv({"-c", "/INSERT", "=new", "obj", c.lib});
    EXPECT_EQ(result.code, 2);
    EXPECT_NE(result.output.find("*** File does not exists: "), std::string::npos);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_FALSE(exists(path("new.P22")));
    fs::remove(path("lib.P22"));
    fs::remove(path("LIB.P22"));
  }
  // Without the switch a missing library is missing.
  const JobResult missing = tarv({"/INSERT", "=lib", "obj", "lib-lib"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.output, std::string(kBanner) + "*** File does not exists: lib\n");
  EXPECT_FALSE(exists(path("lib.P22")));
}

}  // namespace
}  // namespace tarv::testkit
