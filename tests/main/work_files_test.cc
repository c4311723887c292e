// The work files have no names in the work directory: whatever stands there under the names
// the reports give them (a file, a link, a directory, a lock file of an older job) is neither
// used nor changed, and a library or object file of such a name is a file like any other.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "job_fixture.h"

namespace tarv::testkit {
namespace {

namespace fs = std::filesystem;

using WorkFiles = JobTest;

TEST_F(WorkFiles, WhatStandsUnderTheWorkFilesNamesIsLeftAsItIs) {
  TempDir elsewhere;
  write_file(elsewhere / "victim", "keep me");
  const std::string lock_name = "TARVLOCK." + std::to_string(::geteuid());
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"files of the job's user",
       [&] {
         write_file(path("TARVWRK.DAT"), "data");
         write_file(path("TARVWRK.INX"), "index");
       }},
      {"symbolic links",
       [&] {
         fs::create_symlink(elsewhere / "victim", path("TARVWRK.DAT"));
         fs::create_symlink(elsewhere / "missing", path("TARVWRK.INX"));
       }},
      {"directories",
       [&] {
         fs::create_directory(path("TARVWRK.DAT"));
         fs::create_directory(path("TARVWRK.INX"));
       }},
      {"a hard link to the library and an old lock file",
       [&] {
         fs::create_hard_link(path("old.p22"), path("TARVWRK.DAT"));
         write_file(path(lock_name), "held once");
       }},
  };
  const std::string kept = bytes_of(module(2, "b"), 1) + std::string(2, '\0');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string old = write_modules("old.p22", {module(1, "a"), module(2, "b")}, true);
    c.plant();
    std::vector<std::string> before;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      before.push_back(entry.path().filename().string());
    }
    auto result = tarv({"/DELETE", "=new", "lib-old", "a"});
    EXPECT_EQ(result.code, 0) << result.output;
    EXPECT_EQ(read_file(path("new.P22")), kept);
    EXPECT_EQ(read_file(path("old.p22")), old);
    EXPECT_EQ(read_file(elsewhere / "victim"), "keep me");
    EXPECT_FALSE(exists(elsewhere / "missing"));
    fs::remove(path("new.P22"));
    std::vector<std::string> after;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      after.push_back(entry.path().filename().string());
      if (entry.is_regular_file() && !entry.is_symlink() && entry.path().filename() != "old.p22") {
        EXPECT_NE(read_file(entry.path().string()), "") << entry.path() << " was emptied";
      }
    }
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    for (const std::string& name : after) fs::remove_all(path(name));
  }
}

// A file that is called like a work file is just a file: the library of an update in place
// and an object file, in the work directory.
TEST_F(WorkFiles, ALibraryAndAnObjectFileNamedLikeTheWorkFilesAreUsed) {
  write_modules("TARVWRK.DAT", {module(1, "a")}, true);
  write_modules("TARVWRK.INX", {module(2, "b")}, false, 3);
  auto result = tarv({"/INSERT", "=tarvwrk.dat", "tarvwrk.inx", "lib-tarvwrk.dat"});
  EXPECT_EQ(result.code, 0) << result.output;
  EXPECT_EQ(read_file(path("TARVWRK.DAT")),
            bytes_of(module(1, "a")) + bytes_of(module(2, "b"), 3) + std::string(2, '\0'));
  EXPECT_EQ(read_file(path("TARVWRK.INX")), bytes_of(module(2, "b"), 3));
}

}  // namespace
}  // namespace tarv::testkit
