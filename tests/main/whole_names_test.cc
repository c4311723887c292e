// Names kept whole through the real program: long base names stay apart, a file name longer
// than a name holds is refused before any file is created or changed, and a library or an
// object file that is one of the job's own work files is refused, not emptied or deleted.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "job_fixture.h"

namespace tarv::testkit {
namespace {

namespace fs = std::filesystem;

// Every file below the scratch directory with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).string();
    files[name] = entry.is_regular_file() ? read_file(entry.path().string()) : "<dir>";
  }
  return files;
}

class WholeNames : public JobTest {
 protected:
  WholeNames() {
    old = write_modules("old.p22", {module(1, "a"), module(2, "b")}, true);
    write_modules("obj.obj", {module(1, "c")}, true, 1);
  }
  std::string old;
};

TEST_F(WholeNames, LongBaseNamesNameTheirOwnFiles) {
  EXPECT_EQ(tarv({"/DELETE", "=mylibrary_v2", "lib-old", "a"}).code, 0);
  EXPECT_EQ(tarv({"/DELETE", "=mylibrary_v3", "lib-old", "b"}).code, 0);
  EXPECT_TRUE(exists(path("mylibrary_v2.P22")));
  EXPECT_TRUE(exists(path("mylibrary_v3.P22")));
  EXPECT_NE(read_file(path("mylibrary_v2.P22")), read_file(path("mylibrary_v3.P22")));
  EXPECT_FALSE(exists(path("mylibrar.P22")));

  // The old library of a long base name, beside one its first eight characters would name.
  write_modules("links65535.p22", {module(1, "x")}, true, 2);
  write_modules("links655.p22", {module(1, "y")}, true, 3);
  JobResult result = tarv({"/DELETE", "=new", "lib-links65535", "nothing"});
  EXPECT_EQ(result.code, 0) << result.output;
  EXPECT_NE(result.output.find(head("DELETE  ", "links65535.p22", "new.P22")), std::string::npos)
      << result.output;
  // Extensions are kept whole too: ".lib2" is not ".lib".
  write_file(path("old.lib"), "not a library");
  std::string copy = old;
  write_file(path("old.lib2"), copy);
  EXPECT_EQ(tarv({"/DELETE", "=out.lib22", "lib-old.lib2", "a"}).code, 0);
  EXPECT_TRUE(exists(path("out.lib22")));
  EXPECT_FALSE(exists(path("out.lib")));
}

// A name of 79 characters (with the default extension it takes) is used, one of 80 is
// refused with nothing created or changed; so are a used SOURCEPATH of 68 characters and work
// files whose names come to 80.
TEST_F(WholeNames, NamesBeyondTheirCapacityAreRefusedBeforeAnyFileIsTouched) {
  const std::string d60(60, 'd');
  const std::string w67(67, 'w');
  fs::create_directory(dir.path() / d60);
  fs::create_directory(dir.path() / w67);
  write_file(path("master.p22"), "the user's library");
  // d60 + "/" + 14 + ".P22" is 79 characters; 15 make 80.
  const std::string base79 = d60 + "/" + std::string(14, 'n');
  const std::string base80 = d60 + "/" + std::string(15, 'n');
  fs::copy_file(path("old.p22"), path(base80 + ".P22"));
  const std::string dir78 = std::string(77, 'e');  // with "/" 78: the rest goes beyond
  const std::string tooLong = "*** File name too long (more than 79 characters): ";
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string message;  // "" for a job that ends normally
  };
  const std::vector<Case> cases = {
      {"new library of 79", {"/DELETE", "=" + base79, "lib-old", "a"}, {}, ""},
      {"new library of 80",
       {"/DELETE", "=" + base80, "lib-old", "a"},
       {},
       tooLong + base80 + ".P22"},
      {"new library beside master.p22",
       {"/DELETE", "=" + dir78 + "/master.p22.experimental", "lib-old", "a"},
       {},
       tooLong + dir78 + "/master.p22.experimental"},
      {"old library of 80",
       {"/DELETE", "=new", "lib-" + base80, "a"},
       {},
       tooLong + base80 + ".P22"},
      {"object file of 80",
       {"/INSERT", "=new", "obj", base80, "lib-old"},
       {},
       tooLong + base80 + ".P22"},
      {"PARAMIN file of 80",
       {"/DELETE", "=new", "lib-old", "paramin-" + base80 + ".P22"},
       {},
       tooLong + base80 + ".p22"},
      {"SOURCEPATH of 68 used",
       {"/DELETE", "=new", "sourcepath-" + std::string(68, 's'), "lib-old", "a"},
       {},
       "*** Source path too long (more than 67 characters): " + std::string(68, 's')},
      {"SOURCEPATH of 68 not used",
       {"/DELETE", "=new", "lib-old", "a", "sourcepath-" + std::string(68, 's')},
       {},
       ""},
      {"work directory of 67 and its separator",
       {"/DELETE", "=new-" + w67 + "\\", "lib-old", "a"},
       {},
       ""},
      {"work directory of 68",
       {"/DELETE", "=new-" + w67 + "/", "lib-old", "a"},
       {},
       tooLong + w67 + "/\\TARVWRK.DAT"},
      {"TARVWORK of 100",
       {"/DELETE", "=new", "lib-old", "a"},
       {"TARVWORK=" + std::string(100, 't')},
       tooLong + std::string(100, 't') + "\\TARVWRK.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = snapshot(dir.path());
    std::vector<std::string> env =
        c.env.empty() ? std::vector<std::string>{"TARVWORK=" + dir.path().string()} : c.env;
    JobResult result = run_program(c.args, env, "", dir.path().string());
    auto after = snapshot(dir.path());
    if (c.message.empty()) {
      EXPECT_EQ(result.code, 0) << result.output;
      for (const auto& [name, bytes] : before) {
        EXPECT_TRUE(after.count(name)) << name;
        if (name != "new.P22") {
          EXPECT_EQ(after[name], bytes) << name;
        }
      }
      for (const auto& [name, bytes] : after) {
        EXPECT_EQ(name.find("TARVWRK"), std::string::npos) << "left behind: " << name;
      }
      continue;
    }
    EXPECT_EQ(result.code, 2) << result.output;
    EXPECT_NE(result.output.find(c.message + "\n"), std::string::npos) << result.output;
    EXPECT_EQ(after, before);
  }
  EXPECT_TRUE(exists(path(base79 + ".P22")));
  EXPECT_EQ(read_file(path("master.p22")), "the user's library");
}

// Names like those the reports give the work files are names like any other: the old
// library, the new library or an object file under any spelling of them, through a link or
// a path through the work directory, is used as what it is named for, and nothing of it is
// lost to a work file.
TEST_F(WholeNames, AFileNamedLikeAWorkFileIsUsedAsAnyOther) {
  write_file(path("tarvwrk.dat"), old);
  fs::create_symlink(path("tarvwrk.dat"), path("objlink"));
  const std::vector<std::vector<std::string>> cases = {
      {"/DELETE", "=new", "lib-tarvwrk.dat", "a"},
      {"/DELETE", "=new", "lib-" + path("TarvWrk.Dat"), "a"},
      {"/DELETE", "=tarvwrk.inx", "lib-old", "a"},
      {"/DELETE", "=" + dir.path().string() + "/./TARVWRK.INX", "lib-old", "a"},
      {"/INSERT", "=new", "objlink", "lib-old"},
  };
  const std::string kept = bytes_of(module(2, "b"), 1) + std::string(2, '\0');
  for (const auto& args : cases) {
    SCOPED_TRACE(args[1] + " " + args[2]);
    auto before = snapshot(dir.path());
    JobResult result = tarv(args);
    EXPECT_EQ(result.code, 0) << result.output;
    EXPECT_EQ(read_file(path("tarvwrk.dat")), old);
    EXPECT_EQ(read_file(path("old.p22")), old);
    for (const auto& [name, bytes] : snapshot(dir.path())) {
      if (before.count(name)) continue;
      EXPECT_TRUE(name == "new.P22" || name == "tarvwrk.inx" || name == "TARVWRK.INX") << name;
      if (args[0] == "/DELETE") {
        EXPECT_TRUE(bytes == kept) << name;
      }
      fs::remove(path(name));
    }
  }
}

}  // namespace
}  // namespace tarv::testkit
