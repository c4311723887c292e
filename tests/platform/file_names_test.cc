// Names taken apart and expanded: the split into directory, base name and extension,
// whole, and the full path from the root with "." and ".." resolved.
#include "platform/file_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/console.h"
#include "platform/posix_host.h"
#include "testkit/testkit.h"

namespace tarv::platform {
namespace {

TEST(FileNames, SplitnameKeepsEveryPartWhole) {
  struct Case {
    std::string name, dir, base, ext;
  };
  const std::string long_dir(70, 'd');
  const Case cases[] = {
      {"lib", "", "lib", ""},
      {"lib.p22", "", "lib", ".p22"},
      {"c:\\work\\lib.p22", "c:\\work\\", "lib", ".p22"},
      {"c:lib", "c:", "lib", ""},        // the drive belongs to the directory
      {"ab:c.obj", "", "ab:c", ".obj"},  // a colon elsewhere is a character
      {"dir/sub\\x.obj", "dir/sub\\", "x", ".obj"},
      {"dir.d\\lib", "dir.d\\", "lib", ""},  // only the last component has an extension
      {"a.b.c", "", "a.b", ".c"},
      {"libraries.lib2", "", "libraries", ".lib2"},
      {"lib.", "", "lib", "."},  // an explicit empty extension
      {".profile", "", "", ".profile"},
      {"..", "", "..", ""},
      {"work\\.", "work\\", ".", ""},
      {"dir\\", "dir\\", "", ""},
      {"", "", "", ""},
      {long_dir + "\\x.y", long_dir + "\\", "x", ".y"},
  };
  for (const Case& c : cases) {
    std::string dir = "old", base = "old", ext = "old";
    split_name(c.name, dir, base, ext);
    EXPECT_EQ(dir, c.dir) << c.name;
    EXPECT_EQ(base, c.base) << c.name;
    EXPECT_EQ(ext, c.ext) << c.name;
  }
}

TEST(FileNames, DirpartAndLetterCase) {
  struct Case {
    std::string_view name, dir;
  };
  for (const Case& c : {Case{"", ""}, Case{"lib", ""}, Case{"a:lib", ""}, Case{"\\", "\\"},
                        Case{"/w/x/lib.p22", "/w/x/"}, Case{"w\\x/", "w\\x/"}}) {
    EXPECT_EQ(dir_part(c.name), c.dir) << c.name;
  }
  const std::string bytes("aZz@[`{\x80\xff", 9);
  EXPECT_EQ(uppercase(bytes), std::string("AZZ@[`{\x80\xff", 9)) << "only a to z change";
  EXPECT_EQ(lowercase(bytes), std::string("azz@[`{\x80\xff", 9)) << "only A to Z change";
}

TEST(FileNames, ExpandnameResolvesDotsAndUpperCases) {
  struct Case {
    std::string name, full;
  };
  const Case cases[] = {
      {"old.p22", "\\TMP\\WORK\\OLD.P22"},
      {"..\\x.lib", "\\TMP\\X.LIB"},
      {".\\a\\.\\b", "\\TMP\\WORK\\A\\B"},
      {"sub/..", "\\TMP\\WORK"},
      {"", "\\TMP\\WORK"},
      {"../../../../etc", "\\ETC"},  // ".." of the root is the root
      {"/usr/../lib//Mixed.Obj/", "\\LIB\\MIXED.OBJ"},
      {"\\", "\\"},
      {"c:\\x\\y.lib", "C:\\X\\Y.LIB"},  // a drive names nothing here: kept as written
  };
  for (const Case& c : cases) EXPECT_EQ(expand_name(c.name, "/tmp/work"), c.full) << c.name;
}

// Runs in a scratch directory and goes back afterwards.
class InDirectory : public testing::Test {
 protected:
  InDirectory() : saved(std::filesystem::current_path()) {
    std::filesystem::current_path(dir.path());
  }
  ~InDirectory() override { std::filesystem::current_path(saved); }

  testkit::TempDir dir;
  std::filesystem::path saved;
  MemoryConsole console;
  PosixHost host{console};
};

TEST_F(InDirectory, FullpathStartsFromTheCurrentDirectory) {
  std::string here = expand_name(dir.path().string(), "/");
  std::filesystem::create_directory("Sub");
  EXPECT_EQ(host.full_path("lib.p22"), here + "\\LIB.P22");
  EXPECT_EQ(host.full_path("sub\\..\\.\\x"), here + "\\X");
  EXPECT_EQ(host.full_path("/"), "\\");
}

}  // namespace
}  // namespace tarv::platform
