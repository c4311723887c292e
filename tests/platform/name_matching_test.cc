// DOS-style names on a file system where letter case matters: exact names, other letter
// case per component, both separators, the drive prefix, and the codes of names that reach
// no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "platform/console.h"
#include "platform/file_names.h"
#include "platform/name_resolver.h"
#include "platform/posix_host.h"
#include "testkit/testkit.h"

namespace tarv::platform {
namespace {

namespace fs = std::filesystem;

class NameMatching : public testing::Test {
 protected:
  NameMatching() {
    fs::create_directories(dir.path() / "Work" / "Sub");
    testkit::write_file(dir / "Work/Lib.P22", "lib");
    testkit::write_file(dir / "Work/Sub/OBJ.OBJ", "obj");
  }

  // The content of the file that `name` opens, or "code N" when it opens nothing.
  std::string opened(const std::string& name) {
    std::unique_ptr<ByteFile> file;
    ResultCode code = host.open(name, file);
    if (code != kOk) return "code " + std::to_string(code);
    std::uint8_t bytes[64];
    std::uint32_t moved = 0;
    file->read(bytes, sizeof bytes, moved);
    file->close();
    return std::string(reinterpret_cast<char*>(bytes), moved);
  }

  void write_to(const std::string& name, const std::string& text) {
    std::unique_ptr<ByteFile> file;
    ASSERT_EQ(host.create(name, file), kOk) << name;
    std::uint32_t moved = 0;
    file->write(reinterpret_cast<const std::uint8_t*>(text.data()),
                static_cast<std::uint32_t>(text.size()), moved);
    ASSERT_EQ(file->close(), kOk);
  }

  std::vector<std::string> entries(const std::string& sub = {}) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path() / sub)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testkit::TempDir dir;
  MemoryConsole console;
  PosixHost host{console};
};

TEST_F(NameMatching, OpenMatchesEachComponentAndReportsWhatIsMissing) {
  struct Case {
    std::string name, result;
  };
  const Case cases[] = {
      {"Work/Lib.P22", "lib"},
      {"work/lib.p22", "lib"},
      {"WORK\\LIB.P22", "lib"},
      {"work\\sub/obj.obj", "obj"},
      {"work/./sub/../lib.p22", "lib"},
      {"work/missing.p22", "code 2"},
      {"nodir/lib.p22", "code 3"},
      {"work/nodir/lib.p22", "code 3"},
      {"work/lib.p22/x", "code 3"},  // a file used as a directory
      {"work", "code 5"},            // a directory given as a file
      {"work/sub/", "code 5"},
      {"work/lib.p22/", "code 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(opened(dir / c.name), c.result) << c.name;
}

TEST_F(NameMatching, ExactNameWinsThenFirstInByteOrder) {
  testkit::write_file(dir / "abc", "lower");
  testkit::write_file(dir / "Abc", "capital");
  testkit::write_file(dir / "ABC", "upper");
  EXPECT_EQ(opened(dir / "abc"), "lower");
  EXPECT_EQ(opened(dir / "Abc"), "capital");
  EXPECT_EQ(opened(dir / "aBC"), "upper");  // "ABC" < "Abc" < "abc"
  fs::remove(dir.path() / "ABC");
  EXPECT_EQ(opened(dir / "aBC"), "capital");
}

TEST_F(NameMatching, CreateReplacesAFileOfOtherCaseElseMakesTheNameAsSpelled) {
  write_to(dir / "work/lib.p22", "new");
  write_to(dir / "work/new.p22", "made");
  EXPECT_EQ(entries("Work"), (std::vector<std::string>{"Lib.P22", "Sub", "new.p22"}));
  EXPECT_EQ(testkit::read_file(dir / "Work/Lib.P22"), "new");
  EXPECT_EQ(testkit::read_file(dir / "Work/new.p22"), "made");
  std::unique_ptr<ByteFile> file;
  EXPECT_EQ(host.create(dir / "nodir/new.p22", file), kPathNotFound);
}

TEST_F(NameMatching, RemoveAndRenameMatchLetterCase) {
  testkit::write_file(dir / "a.tmp", "temp");
  EXPECT_EQ(host.rename(dir / "A.TMP", dir / "work/lib.p22"), kOk);  // replaces Lib.P22
  EXPECT_EQ(entries("Work"), (std::vector<std::string>{"Lib.P22", "Sub"}));
  EXPECT_EQ(testkit::read_file(dir / "Work/Lib.P22"), "temp");
  EXPECT_EQ(host.rename(dir / "work/sub/obj.obj", dir / "WORK/SUB/renamed.obj"), kOk);
  EXPECT_EQ(entries("Work/Sub"), (std::vector<std::string>{"renamed.obj"}));
  EXPECT_EQ(host.remove(dir / "work\\lib.p22"), kOk);
  EXPECT_EQ(entries("Work"), (std::vector<std::string>{"Sub"}));
  EXPECT_EQ(host.remove(dir / "work/lib.p22"), kFileNotFound);
  EXPECT_EQ(host.remove(dir / "nodir/lib.p22"), kPathNotFound);
  EXPECT_EQ(host.rename(dir / "missing", dir / "x"), kFileNotFound);
  EXPECT_EQ(host.rename(dir / "work/sub/renamed.obj", dir / "nodir/x"), kPathNotFound);
}

// One reading of a directory serves every search by letter case in it, and stays true across
// the host's own creations, removals and renames there as well as others' removals.
TEST_F(NameMatching, ADirectoryIsReadOnceAndKeptTrue) {
  NameResolver resolver;
  for (int i = 0; i < 50; ++i) testkit::write_file(dir / ("obj" + std::to_string(i)), "o");
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(resolver.resolve(dir / ("OBJ" + std::to_string(i))).path,
              dir / ("obj" + std::to_string(i)));
    EXPECT_EQ(resolver.resolve(dir / ("obj" + std::to_string(i) + ".p22")).path,
              dir / ("obj" + std::to_string(i) + ".p22"));  // matches nothing: as spelled
  }
  EXPECT_EQ(resolver.resolve(dir / "work/SUB/obj.obj").path, dir / "Work/Sub/OBJ.OBJ");
  EXPECT_EQ(resolver.readings(), 3);  // the scratch directory, Work and Sub

  // Through the host: what it creates, renames and removes is found, or no longer found.
  EXPECT_EQ(opened(dir / "NEW.P22"), "code 2");
  write_to(dir / "new.p22", "made");
  EXPECT_EQ(opened(dir / "NEW.P22"), "made");
  EXPECT_EQ(host.rename(dir / "NEW.P22", dir / "Moved.p22"), kOk);
  EXPECT_EQ(opened(dir / "new.p22"), "code 2");
  EXPECT_EQ(opened(dir / "MOVED.P22"), "made");
  EXPECT_EQ(host.remove(dir / "moved.p22"), kOk);
  EXPECT_EQ(opened(dir / "MOVED.P22"), "code 2");
  std::unique_ptr<ByteFile> file;
  ASSERT_EQ(host.create_fresh(dir / "Fresh", file), kOk);
  file->close();
  EXPECT_EQ(opened(dir / "FRESH"), "");
  std::string temp_name;
  std::unique_ptr<NewFilePlace> place;
  ASSERT_EQ(host.create_temp(dir / "fresh", nullptr, temp_name, file, place), kOk);
  ASSERT_EQ(file->complete(temp_name), kOk);  // the temporary file gets its name
  file->close();
  std::string temp_base = fs::path(temp_name).filename().string();
  std::string upper;
  for (char c : temp_base) upper += upper_letter(c);
  EXPECT_EQ(opened(dir / upper), "");
  // Another process removes a match: the next search reads the directory again.
  fs::remove(dir.path() / "Fresh");
  testkit::write_file(dir / "fRESH", "other");
  EXPECT_EQ(opened(dir / "FRESH"), "other");
}

TEST_F(NameMatching, TextFilesMatchLetterCase) {
  std::unique_ptr<TextSource> text;
  ASSERT_EQ(host.open_text(dir / "WORK/lib.p22", text), kOk);
  EXPECT_EQ(text->get(), 'l');
  EXPECT_EQ(host.open_text(dir / "work/none", text), kFileNotFound);
  EXPECT_EQ(host.open_text(dir / "none/x", text), kPathNotFound);
  EXPECT_EQ(host.open_text(dir / "work", text), kAccessDenied);
}

// A drive prefix names nothing on this host, even where a file of that very name exists in
// the current directory; a colon elsewhere is an ordinary character.
TEST_F(NameMatching, DrivePrefixIsPathNotFoundForEveryOperation) {
  fs::path saved = fs::current_path();
  fs::current_path(dir.path());
  testkit::write_file("c:lib", "drive");
  testkit::write_file("lib:1", "colon");
  std::unique_ptr<ByteFile> file;
  std::unique_ptr<TextSource> text;
  std::string temp_name;
  std::unique_ptr<NewFilePlace> place;
  const std::pair<const char*, std::function<ResultCode()>> operations[] = {
      {"open", [&] { return host.open("c:lib", file); }},
      {"open upper", [&] { return host.open("C:LIB", file); }},
      {"open path", [&] { return host.open("c:\\work\\lib.p22", file); }},
      {"create", [&] { return host.create("d:new", file); }},
      {"opentext", [&] { return host.open_text("c:lib", text); }},
      {"remove", [&] { return host.remove("c:lib"); }},
      {"rename from", [&] { return host.rename("c:lib", "x"); }},
      {"rename to", [&] { return host.rename("lib:1", "c:lib"); }},
      {"createtemp", [&] { return host.create_temp("c:lib", nullptr, temp_name, file, place); }},
      {"createfresh", [&] { return host.create_fresh("c:lib", file); }},
  };
  for (const auto& [what, operation] : operations) {
    EXPECT_EQ(operation(), kPathNotFound) << what;
  }
  EXPECT_EQ(host.open("lib:1", file), kOk);
  file->close();
  EXPECT_EQ(entries(), (std::vector<std::string>{"Work", "c:lib", "lib:1"}));
  fs::current_path(saved);
}

}  // namespace
}  // namespace tarv::platform
