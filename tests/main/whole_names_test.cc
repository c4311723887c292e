// Names kept whole through the real program: long base names stay apart, every kind of name
// is taken up to the host's own limits and one beyond them is refused by the host, and a
// library or an object file named like one of the job's work files is used as any other.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "job_fixture.h"
#include "platform/file_names.h"
#include "support/parameters.h"
#include "testkit/child_process.h"

namespace tarv::testkit {
namespace {

namespace fs = std::filesystem;

// Every file below the scratch directory with its bytes. (Names are taken apart as strings:
// fs::relative looks at every directory of a path, slow for the deep ones made here.)
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  const std::size_t prefix = root.string().size() + 1;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = entry.path().string().substr(prefix);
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

// A relative name of exactly `length` characters that ends with `tail`: directories of at
// most `part` characters each, then a last part of at most `part` characters, of `fill`.
std::string spread(std::size_t length, std::size_t part, const std::string& tail, char fill = 'n') {
  std::string name;
  while (length - name.size() > part) {
    const std::size_t rest = length - name.size();
    name += std::string(std::min(part, rest - tail.size() - 2), 'd') + "/";
  }
  return name + std::string(length - name.size() - tail.size(), fill) + tail;
}

// The kinds of name a job takes, each used by a small job in the scratch directory.
enum class NameKind {
  new_library,
  old_library,
  object_file,
  work_directory,
  tarvwork,
  source_path,
  paramin_file,
  paramin_token
};

struct NameUse {
  std::vector<std::string> args;
  std::vector<std::string> env;  // empty: TARVWORK is the scratch directory
  bool directory = false;        // the name is a directory's, not a file's
  bool insert = false;           // the job inserts c (else it deletes a)
  std::string old_name = "old.p22";
  std::string new_name = "new.P22";
  // What the job reports when the host refuses the name.
  int fail_code = 3;
  std::string fail_message;
};

NameUse name_use(NameKind kind, const std::string& name) {
  const std::string io_error = "**  File I/O Error 3   Path not found\n File ";
  const std::string store_error = "** Vellum I/O Error 3   Path not found\nFile ";
  NameUse u;
  switch (kind) {
    case NameKind::new_library:
      u.args = {"/DELETE", "=" + name, "lib-old", "a"};
      u.new_name = name;
      u.fail_message = io_error + name + "\n";
      break;
    case NameKind::old_library:
      u.args = {"/DELETE", "=new", "lib-" + name, "a"};
      u.old_name = name;
      // Reported missing, as a name that reaches no file is; the report's line is cut.
      u.fail_code = 2;
      u.fail_message = "*** File does not exists: " + name.substr(0, 200);
      break;
    case NameKind::object_file:
      u.args = {"/INSERT", "=new", name, "lib-old"};
      u.insert = true;
      u.fail_message = io_error + name + "\n";
      break;
    case NameKind::work_directory:
      u.args = {"/DELETE", "=new-" + name, "lib-old", "a"};
      u.directory = true;
      u.fail_message = store_error + name + "\\TARVWRK.DAT\n";
      break;
    case NameKind::tarvwork:
      u.args = {"/DELETE", "=new", "lib-old", "a"};
      u.env = {"TARVWORK=" + name};
      u.directory = true;
      u.fail_message = store_error + name + "\\TARVWRK.DAT\n";
      break;
    case NameKind::source_path:
      u.args = {"/INSERT", "=new", "lib-old", "sourcepath-" + name, "obj.p22"};
      u.directory = true;
      u.insert = true;
      u.fail_message = io_error + name + "\\obj.p22\n";
      break;
    case NameKind::paramin_file:
      u.args = {"/DELETE", "=new", "lib-old", "paramin-" + name};
      u.fail_code = 2;
      u.fail_message = "!!  Paramin file " + name + "  not found.\n";
      break;
    case NameKind::paramin_token:
      u.args = {"paramin-args"};
      u.insert = true;
      u.fail_message = io_error + name + "\n";
      break;
  }
  return u;
}

// Names of 80, 200 and 4,000 characters of every kind are taken: the job's listing shows
// their full paths in the usual form and the new library is the one short names give. A
// name the host refuses (a part longer than NAME_MAX, a path of PATH_MAX or more) ends the
// job with the host's refusal reported, and nothing in the directory changes.
TEST_F(WholeNames, NamesAreTakenUpToTheHostsLimits) {
  const std::string kProg = "PROGRAM   ";
  ASSERT_EQ(tarv({"/DELETE", "=refdelete", "lib-old", "a"}).code, 0);
  ASSERT_EQ(tarv({"/INSERT", "=refinsert", "obj.obj", "lib-old"}).code, 0);
  const std::string deleted = read_file(path("refdelete.P22"));
  const std::string inserted = read_file(path("refinsert.P22"));
  fs::create_directory(dir.path() / "sub");
  const NameKind kinds[] = {NameKind::new_library,    NameKind::old_library,  NameKind::object_file,
                            NameKind::work_directory, NameKind::tarvwork,     NameKind::source_path,
                            NameKind::paramin_file,   NameKind::paramin_token};
  const char* const kind_names[] = {"new library", "old library", "object file",  "work directory",
                                    "TARVWORK",    "SOURCEPATH",  "PARAMIN file", "PARAMIN token"};
  // The names the host takes, made with their directories; and two it refuses, their
  // directories made as far as they can be: a part of 256 characters, and 4,100 characters
  // in parts of 200.
  struct Length {
    std::string what;
    // A name that ends with `tail`, its last part of `fill`.
    std::function<std::string(const std::string& tail, char fill)> name;
    bool taken;
  };
  const std::vector<Length> lengths = {
      {"80", [](const std::string& tail, char fill) { return spread(80, 200, tail, fill); }, true},
      {"200", [](const std::string& tail, char fill) { return spread(200, 200, tail, fill); },
       true},
      {"4,000", [](const std::string& tail, char fill) { return spread(4000, 200, tail, fill); },
       true},
      {"a part of 256",
       [](const std::string& tail, char fill) {
         return "sub/" + std::string(platform::kHostNameMax + 1 - tail.size(), fill) + tail;
       },
       false},
      {"4,100", [](const std::string& tail, char fill) { return spread(4100, 200, tail, fill); },
       false},
  };
  for (const Length& length : lengths) {
    for (NameKind kind : kinds) {
      const bool is_dir = name_use(kind, "").directory;
      const char fill = static_cast<char>('p' + static_cast<int>(kind));
      const std::string name = length.name(is_dir ? "" : ".p22", fill);
      NameUse use = name_use(kind, name);
      SCOPED_TRACE(length.what + " characters, " + kind_names[static_cast<int>(kind)]);
      if (!length.taken) {
        std::error_code ignored;
        fs::create_directories(dir.path() / fs::path(name).parent_path(), ignored);
      } else {
        fs::create_directories(dir.path() /
                               (is_dir ? name : fs::path(name).parent_path().string()));
        const std::string file = path(name);
        switch (kind) {
          case NameKind::old_library:
            fs::copy_file(path("old.p22"), file);
            break;
          case NameKind::object_file:
          case NameKind::paramin_token:
            fs::copy_file(path("obj.obj"), file);
            break;
          case NameKind::source_path:
            fs::copy_file(path("obj.obj"), file + "/obj.p22");
            break;
          case NameKind::paramin_file:
            write_file(file, "a\n");
            break;
          default:
            break;
        }
      }
      if (kind == NameKind::paramin_token) write_file(path("args"), "/INSERT =new lib-old " + name);
      auto before = snapshot(dir.path());
      std::vector<std::string> env =
          use.env.empty() ? std::vector<std::string>{"TARVWORK=" + dir.path().string()} : use.env;
      JobResult result = run_program(use.args, env, "", dir.path().string());
      if (!length.taken) {
        EXPECT_EQ(result.code, use.fail_code) << result.output;
        EXPECT_NE(result.output.find(use.fail_message), std::string::npos) << result.output;
        EXPECT_EQ(snapshot(dir.path()), before);
        continue;
      }
      ASSERT_EQ(result.code, 0) << result.output;
      const std::string listed =
          use.insert
              ? head("INSERT  ", use.old_name, use.new_name) + line(3, kProg, "c", "appended")
              : head("DELETE  ", use.old_name, use.new_name) + line(1, kProg, "a", "deleted");
      EXPECT_EQ(result.output, kBanner + listed + kEnd);
      EXPECT_EQ(read_file(path(use.new_name)), use.insert ? inserted : deleted);
      fs::remove(path(use.new_name));
      for (const auto& [entry, bytes] : snapshot(dir.path())) {
        EXPECT_EQ(entry.find("TARVWRK"), std::string::npos) << "left behind: " << entry;
      }
    }
  }
}

// Names of 79 characters or fewer are listed as they always were, and give the library short
// names give: the libraries, the object file, a SOURCEPATH of 67 characters and its item, the
// work files with their directory, and a PARAMIN file of 79 characters that holds the same
// parameters.
TEST_F(WholeNames, NamesOf79CharactersListAsBefore) {
  ASSERT_EQ(tarv({"/INSERT", "=reference", "obj.obj", "lib-old"}).code, 0);
  const std::string inserted = read_file(path("reference.P22"));
  const std::string old_name = spread(79, 40, ".p22");
  const std::string new_name = std::string(75, 'w') + ".p22";
  const std::string source = spread(67, 30, "");
  const std::string work = std::string(66, 'k') + "/";  // with "TARVWRK.DAT": 78 + "\"
  const std::string paramin = spread(79, 50, ".txt");
  fs::create_directories(dir.path() / fs::path(old_name).parent_path());
  fs::create_directories(dir.path() / source);
  fs::create_directories(dir.path() / work);
  fs::create_directories(dir.path() / fs::path(paramin).parent_path());
  fs::copy_file(path("old.p22"), path(old_name));
  fs::copy_file(path("obj.obj"), path(source + "/" + std::string(7, 'o') + ".p22"));
  const std::vector<std::string> args = {"/INSERT", "=" + new_name + "-" + work, "lib-" + old_name,
                                         "sourcepath-" + source, std::string(7, 'o')};
  std::string tokens;
  for (const std::string& arg : args) tokens += arg + "\n";
  write_file(path(paramin), tokens);
  ASSERT_EQ((source + "\\" + std::string(7, 'o') + ".p22").size(), 79u);
  ASSERT_EQ((work + "\\TARVWRK.DAT").size(), 79u);
  for (const auto& given : {args, std::vector<std::string>{"paramin-" + paramin}}) {
    SCOPED_TRACE(given.front());
    JobResult result = tarv(given);
    EXPECT_EQ(result.code, 0) << result.output;
    EXPECT_EQ(result.output, kBanner + head("INSERT  ", old_name, new_name) +
                                 line(3, "PROGRAM   ", "c", "appended") + kEnd);
    EXPECT_EQ(read_file(path(new_name)), inserted);
    fs::remove(path(new_name));
  }
}

// A token of 50 MB in a PARAMIN file is read in bounded memory: the part beyond the longest
// token kept is dropped, and the name it gives fails as too long for the host. The peak
// memory of the job (getrusage in the child runner) is compared with a job of a short token.
TEST_F(WholeNames, AHugeParaminTokenIsReadInBoundedMemory) {
  constexpr std::size_t kTokenBytes = 50u << 20;
  {
    std::ofstream args(path("huge"), std::ios::binary);
    args << "/INSERT =new lib-old ";
    const std::string chunk(1u << 20, 'o');  // written a piece at a time: this process stays small
    for (std::size_t written = 0; written < kTokenBytes; written += chunk.size()) args << chunk;
    args << " more\n";
  }
  write_file(path("small"), "/INSERT =new lib-old " + std::string(100, 'o') + "\n");
  auto peak = [&](const std::string& paramin, int expected, std::string& output) {
    ChildOptions options;
    options.env = {"TARVWORK=" + dir.path().string()};
    options.cwd = dir.path().string();
    options.timeout = 120;  // against a hang only
    ChildProcess job(program_path("tarv"), {"paramin-" + paramin}, options);
    const int code = job.wait();
    output = job.output();
    EXPECT_EQ(code, expected) << output.substr(0, 500);
    return job.peak_rss();
  };
  std::string output;
  const long small = peak("small", 2, output);
  EXPECT_NE(
      output.find("**  File I/O Error 2   File not found\n File " + std::string(100, 'o') + "\n"),
      std::string::npos);
  const long huge = peak("huge", 3, output);
  const std::string kept(support::kTokenCapacity, 'o');
  EXPECT_NE(output.find("**  File I/O Error 3   Path not found\n File " + kept + "\n"),
            std::string::npos)
      << output.substr(0, 500);
  // Holding the token even once would take 50 MB more than the small job.
  EXPECT_LT(huge - small, 10L * 1024) << "peak KiB: " << huge << " against " << small;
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
