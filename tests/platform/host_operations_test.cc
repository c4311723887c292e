// The host operations beside plain create and open: a temporary file beside its target that
// is renamed into place, a fresh file that never writes through a link, a file without a
// name, the identity of the file a name reaches, and text files from the disk and from
// standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "platform/console.h"
#include "platform/file_names.h"
#include "platform/posix_file.h"
#include "platform/posix_host.h"
#include "testkit/testkit.h"

namespace tarv::platform {
namespace {

namespace fs = std::filesystem;

class HostOperations : public testing::Test {
 protected:
  static void put(ByteFile& file, const std::string& text) {
    std::uint32_t moved = 0;
    ASSERT_EQ(file.write(reinterpret_cast<const std::uint8_t*>(text.data()),
                         static_cast<std::uint32_t>(text.size()), moved),
              kOk);
    ASSERT_EQ(file.close(), kOk);
  }

  static std::string drain(TextSource& text) {
    std::string out;
    for (int c = text.get(); c >= 0; c = text.get()) out += static_cast<char>(c);
    EXPECT_EQ(text.get(), -1);  // and it stays at the end
    return out;
  }

  testkit::TempDir dir;
  MemoryConsole console{"from stdin"};
  PosixHost host{console};
};

// The new file has no name while it is written (where the file system allows) and takes a
// hidden one beside its target when complete; then it is renamed into place.
TEST_F(HostOperations, TempFileBesideItsTargetIsRenamedIntoPlace) {
  fs::create_directory(dir.path() / "Work");
  testkit::write_file(dir / "Work/LIB.P22", "old");
  std::unique_ptr<ByteFile> first;
  std::unique_ptr<ByteFile> second;
  std::string first_name;
  std::string second_name;
  std::unique_ptr<NewFilePlace> first_place;
  std::unique_ptr<NewFilePlace> second_place;
  ASSERT_EQ(host.create_temp(dir / "work\\lib.p22", nullptr, first_name, first, first_place), kOk);
  ASSERT_EQ(host.create_temp(dir / "work\\lib.p22", nullptr, second_name, second, second_place),
            kOk);
  std::uint32_t moved = 0;
  ASSERT_EQ(first->write(reinterpret_cast<const std::uint8_t*>("new"), 3, moved), kOk);
  ASSERT_EQ(first->sync(), kOk);
  ASSERT_EQ(first->complete(first_name), kOk);
  ASSERT_EQ(second->complete(second_name), kOk);
  EXPECT_NE(first_name, second_name);
  const std::string prefix = dir / "work\\.LIB.P22.";  // written like the target's name
  EXPECT_EQ(first_name.substr(0, prefix.size()), prefix);
  EXPECT_EQ(first_name.size(), prefix.size() + 6);

  ASSERT_EQ(first->close(), kOk);
  second->close();
  EXPECT_EQ(second_place->remove_temp(second_name), kOk);
  EXPECT_TRUE(first_place->unchanged());  // made from no file it must still find there
  EXPECT_EQ(first_place->move_in(first_name), kOk);
  EXPECT_EQ(first_place->sync_directory(), kOk);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path() / "Work")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"LIB.P22"});
  EXPECT_EQ(testkit::read_file(dir / "Work/LIB.P22"), "new");

  std::unique_ptr<ByteFile> file;
  std::string name;
  std::unique_ptr<NewFilePlace> place;
  EXPECT_EQ(host.create_temp(dir / "nodir/lib.p22", nullptr, name, file, place), kPathNotFound);
}

// A new file made from the library the job holds goes in by an exchange of names: the
// library that comes out leaves; another program's file that had taken the target's place
// goes back there; a file that another program put under the new file's own name is never
// moved in. A refused move leaves both names as it found them.
TEST_F(HostOperations, AMoveInPlaceTakesOutOnlyTheFileItWasMadeFrom) {
  struct Case {
    const char* what;
    const char* replaced;  // "target", "hidden" or nullptr: the name another program replaces
    ResultCode code;
    MoveRefusal refusal;
    const char* library;  // what the target's name holds afterwards
  };
  const Case cases[] = {
      {"nothing else", nullptr, kOk, MoveRefusal::none, "new"},
      {"another file renamed over the library", "target", kAccessDenied,
       MoveRefusal::target_changed, "other"},
      {"another file renamed over the hidden name", "hidden", kAccessDenied,
       MoveRefusal::temp_changed, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir scratch;
    const std::string lib = scratch / "lib.p22";
    testkit::write_file(lib, "old");
    std::unique_ptr<HostLock> lock;
    std::unique_ptr<ByteFile> held;
    ASSERT_EQ(host.lock_file(lib, false, lock, held), kOk);
    std::unique_ptr<ByteFile> file;
    std::string name;
    std::unique_ptr<NewFilePlace> place;
    ASSERT_EQ(host.create_temp(lib, lock.get(), name, file, place), kOk);
    std::uint32_t moved = 0;
    ASSERT_EQ(file->write(reinterpret_cast<const std::uint8_t*>("new"), 3, moved), kOk);
    ASSERT_EQ(file->complete(name), kOk);
    ASSERT_EQ(file->close(), kOk);
    if (c.replaced != nullptr) {
      testkit::write_file(scratch / "other", "other");
      fs::rename(scratch / "other", std::string(c.replaced) == "target" ? lib : name);
    }
    EXPECT_EQ(place->move_in(name), c.code);
    EXPECT_EQ(place->refusal(), c.refusal);
    EXPECT_EQ(testkit::read_file(lib), c.library);
    std::map<std::string, std::string> left;
    for (const auto& entry : fs::directory_iterator(scratch.path())) {
      left[entry.path().filename().string()] = testkit::read_file(entry.path().string());
    }
    if (c.code == kOk) {
      EXPECT_EQ(left, (std::map<std::string, std::string>{{"lib.p22", "new"}}));
    } else {
      // The other name holds what it held before the move: the new library, or the other
      // program's file.
      ASSERT_EQ(left.size(), 2u);
      EXPECT_EQ(testkit::read_file(name), std::string(c.replaced) == "target" ? "new" : "other");
    }
  }
}

// While written the new file is its owner's alone; complete gives it the mode it is to have:
// an own target's permission bits without setuid, setgid and sticky, or a new file's.
TEST_F(HostOperations, TempFileIsPrivateUntilCompleteThenTakesItsMode) {
  struct Case {
    const char* name;
    int target;  // -1: no target
    fs::perms done;
  };
  const mode_t mask = ::umask(022);
  const Case cases[] = {
      {"own.p22", 0640, fs::perms(0640)},
      {"setid.p22", 07755, fs::perms(0755)},
      {"fresh.p22", -1, fs::perms(0644)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.target >= 0) {
      testkit::write_file(dir / c.name, "old");
      ASSERT_EQ(::chmod((dir / c.name).c_str(), static_cast<mode_t>(c.target)), 0);
    }
    std::unique_ptr<ByteFile> file;
    std::string name;
    std::unique_ptr<NewFilePlace> place;
    ASSERT_EQ(host.create_temp(dir / c.name, nullptr, name, file, place), kOk);
    int fd = static_cast<PosixFile&>(*file).descriptor();
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(file->complete(name), kOk);
    EXPECT_EQ(fs::status(name).permissions(), c.done);
    file->close();
    EXPECT_EQ(host.remove(name), kOk);
  }
  ::umask(mask);
  if (::geteuid() == 0) return;  // root may write any file; the immutable case covers root
  fs::permissions(dir.path() / "own.p22", fs::perms(0444));
  std::unique_ptr<ByteFile> file;
  std::string name;
  std::unique_ptr<NewFilePlace> place;
  EXPECT_EQ(host.create_temp(dir / "own.p22", nullptr, name, file, place), kAccessDenied);
}

// A new file that replaces nothing gets 0666 less the umask, whatever the mask, read without
// changing it: from /proc where there is one, and where there is none (a mount namespace of
// its own with an empty /proc, for the superuser only) from a child process.
TEST_F(HostOperations, ANewFileGetsTheUmaskWithOrWithoutProc) {
  const mode_t masks[] = {022, 037, 002, 077, 0};
  // 0: the file made under `mask` has mode 0666 less it; 1: it has another; 2: not made.
  auto made_under = [this](mode_t mask, const std::string& base) {
    const mode_t before = ::umask(mask);
    std::unique_ptr<ByteFile> file;
    std::string name;
    std::unique_ptr<NewFilePlace> place;
    int answer = 2;
    if (host.create_temp(dir / base, nullptr, name, file, place) == kOk &&
        file->complete(name) == kOk) {
      struct stat st {};
      answer = ::stat(name.c_str(), &st) == 0 && (st.st_mode & 0777) == (0666 & ~mask) ? 0 : 1;
      file->close();
      place->remove_temp(name);
    }
    ::umask(before);
    return answer;
  };
  for (mode_t mask : masks) {
    SCOPED_TRACE(mask);
    EXPECT_EQ(made_under(mask, "proc.p22"), 0);
    if (::geteuid() != 0) continue;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
        ::_exit(3);
      }
      ::_exit(made_under(mask, "noproc.p22"));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no mount namespace of its own here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// Libraries are read through a read-only descriptor; what stands under a name is told apart.
TEST_F(HostOperations, InputsOpenForReadingAndKindsAreToldApart) {
  testkit::write_file(dir / "lib.p22", "old");
  fs::permissions(dir.path() / "lib.p22", fs::perms(0444));
  fs::create_directory(dir.path() / "sub");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::unique_ptr<ByteFile> file;
  ASSERT_EQ(host.open_read(dir / "LIB.P22", file), kOk);
  std::uint8_t bytes[4] = {};
  std::uint32_t moved = 0;
  EXPECT_EQ(file->read(bytes, 4, moved), kOk);
  EXPECT_EQ(moved, 3u);
  int fd = static_cast<PosixFile&>(*file).descriptor();
  EXPECT_EQ(::fcntl(fd, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDONLY);
  file->close();
  ASSERT_EQ(host.open_read(dir / "fifo", file), kOk);  // no writer: opened without waiting
  file->close();
  EXPECT_EQ(host.open_read(dir / "sub", file), kAccessDenied);
  EXPECT_EQ(host.file_kind(dir / "lib.p22"), FileKind::regular);
  EXPECT_EQ(host.file_kind(dir / "sub"), FileKind::directory);
  EXPECT_EQ(host.file_kind(dir / "fifo"), FileKind::other);
  EXPECT_EQ(host.file_kind("/dev/null"), FileKind::other);
  EXPECT_EQ(host.file_kind(dir / "none"), FileKind::missing);
  // Two links that lead to each other: there, but nothing opens under them.
  fs::create_symlink("loop2", dir.path() / "loop1");
  fs::create_symlink("loop1", dir.path() / "loop2");
  EXPECT_EQ(host.open_read(dir / "loop1", file), kPathNotFound);
  EXPECT_EQ(host.failure_words(kPathNotFound), "Too many levels of symbolic links");
  EXPECT_EQ(host.file_kind(dir / "loop1"), FileKind::looping);
  // One byte beyond what 32-bit positions reach, as a sparse file.
  testkit::write_file(dir / "big.p22", "");
  fs::resize_file(dir.path() / "big.p22", PosixFile::kSizeLimit + 1);
  EXPECT_EQ(host.file_kind(dir / "big.p22"), FileKind::oversized);
}

// A name that stands for another file through a symbolic or hard link is replaced, and the
// other file keeps its bytes.
TEST_F(HostOperations, FreshFileNeverWritesThroughALink) {
  testkit::write_file(dir / "target", "kept");
  fs::create_symlink(dir.path() / "target", dir.path() / "symbolic.dat");
  fs::create_hard_link(dir.path() / "target", dir.path() / "hard.dat");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling.dat");
  for (const char* name : {"symbolic.dat", "HARD.DAT", "dangling.dat", "new.dat"}) {
    std::unique_ptr<ByteFile> file;
    ASSERT_EQ(host.create_fresh(dir / name, file), kOk) << name;
    put(*file, name);
  }
  EXPECT_EQ(testkit::read_file(dir / "target"), "kept");
  EXPECT_FALSE(testkit::exists(dir / "nowhere"));
  for (const char* name : {"symbolic.dat", "hard.dat", "dangling.dat", "new.dat"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / name))) << name;
  }
  EXPECT_EQ(testkit::read_file(dir / "hard.dat"), "HARD.DAT");
  EXPECT_EQ(fs::status(dir.path() / "new.dat").permissions(), fs::perms(0600));
  EXPECT_EQ(testkit::read_file(dir / "symbolic.dat"), "symbolic.dat");

  fs::create_directory(dir.path() / "sub");
  std::unique_ptr<ByteFile> file;
  EXPECT_EQ(host.create_fresh(dir / "sub", file), kAccessDenied);
  EXPECT_TRUE(fs::is_directory(dir.path() / "sub"));
}

// A work file has no name: the directory gains no entry, nothing under the name it is known
// by is looked at or changed (a file, a link, a directory), and only its owner could open
// it. Where it cannot be made, the result says why, and a directory that refuses it is named.
TEST_F(HostOperations, AnUnnamedFileLeavesItsDirectoryAsItWas) {
  fs::create_directory(dir.path() / "work");
  testkit::write_file(dir / "work/TARVWRK.DAT", "a file of that name");
  fs::create_symlink(dir.path() / "victim", dir.path() / "work/TARVWRK.INX");
  fs::create_directory(dir.path() / "work/TARVWRK.TMP");
  for (const char* name :
       {"work/TARVWRK.DAT", "work/tarvwrk.inx", "work/TARVWRK.TMP", "work/NEW.DAT"}) {
    std::unique_ptr<ByteFile> file;
    ASSERT_EQ(host.create_unnamed(dir / name, file), kOk) << name;
    struct stat st {};
    ASSERT_EQ(::fstat(static_cast<PosixFile&>(*file).descriptor(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    EXPECT_EQ(st.st_nlink, 0u) << name << " has a name";
    put(*file, name);
  }
  EXPECT_EQ(testkit::read_file(dir / "work/TARVWRK.DAT"), "a file of that name");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "work/TARVWRK.INX"));
  EXPECT_FALSE(fs::exists(dir.path() / "victim"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "work/TARVWRK.TMP"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "work"), fs::directory_iterator()),
            3);

  testkit::write_file(dir / "plain", "");
  struct Case {
    const char* name;
    ResultCode code;
  };
  for (const Case& c :
       {Case{"none/TARVWRK.DAT", kPathNotFound}, Case{"plain/TARVWRK.DAT", kPathNotFound}}) {
    std::unique_ptr<ByteFile> file;
    EXPECT_EQ(host.create_unnamed(dir / c.name, file), c.code) << c.name;
    EXPECT_EQ(host.directory_failure().error, 0) << c.name;
  }
  if (::geteuid() == 0) GTEST_SKIP() << "a directory root may not write takes another user";
  fs::create_directory(dir.path() / "shut");
  ASSERT_EQ(::chmod((dir / "shut").c_str(), 0555), 0);
  std::unique_ptr<ByteFile> file;
  EXPECT_EQ(host.create_unnamed(dir / "shut/TARVWRK.DAT", file), kAccessDenied);
  EXPECT_EQ(host.directory_failure().error, EACCES);
  EXPECT_EQ(host.directory_failure().path, dir / "shut");
}

// Two names are one file when they reach one existing file (any spelling or case, a link, a
// hard link), or, for a file not there, one directory and the same letters.
TEST_F(HostOperations, IdentityTellsWhetherTwoNamesAreOneFile) {
  fs::create_directories(dir.path() / "Work");
  testkit::write_file(dir / "Work/tarvwrk.dat", "user");
  testkit::write_file(dir / "other", "other");
  fs::create_symlink(dir.path() / "Work/tarvwrk.dat", dir.path() / "link");
  fs::create_hard_link(dir.path() / "Work/tarvwrk.dat", dir.path() / "hard");
  fs::create_symlink(dir.path() / "Work", dir.path() / "worklink");
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"Work/tarvwrk.dat", "WORK\\TARVWRK.DAT", true},
      {"Work/TARVWRK.DAT", "link", true},
      {"Work/TARVWRK.DAT", "hard", true},
      {"Work/TARVWRK.DAT", "other", false},
      {"Work/TARVWRK.INX", "work/tarvwrk.inx", true},  // not there: directory and letters
      {"Work/TARVWRK.INX", "worklink/Tarvwrk.Inx", true},
      {"Work/TARVWRK.INX", "Work/sub/../TARVWRK.INX", false},  // no directory sub
      {"Work/TARVWRK.INX", "TARVWRK.INX", false},
      {"Work/TARVWRK.INX", "Work/TARVWRK.DAT", false},
      {"nodir/x", "nodir/x", false},  // reaches nothing: the same as nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_file(host.identify(dir / c.a), host.identify(dir / c.b)), c.same)
        << c.a << " " << c.b;
  }
}

// A file lock waits for no one once the file it held has been replaced under its name: the
// lock is taken anew on what stands there.
TEST_F(HostOperations, AFileLockIsOnTheFileUnderTheName) {
  testkit::write_file(dir / "lib.p22", "old");
  std::unique_ptr<HostLock> first;
  std::unique_ptr<HostLock> second;
  std::unique_ptr<ByteFile> first_file;
  std::unique_ptr<ByteFile> second_file;
  ASSERT_EQ(host.lock_file(dir / "lib.p22", 0, first, first_file), kOk);
  first_file.reset();  // the lock outlives the file read through it
  EXPECT_EQ(host.lock_file(dir / "LIB.P22", 0, second, second_file), kLockHeld);
  testkit::write_file(dir / "new", "new");
  fs::rename(dir.path() / "new", dir.path() / "lib.p22");
  EXPECT_EQ(host.lock_file(dir / "lib.p22", 0, second, second_file), kOk);
  std::uint8_t bytes[4] = {};
  std::uint32_t moved = 0;
  ASSERT_EQ(second_file->read(bytes, 4, moved), kOk);  // the file locked is the file read
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), moved), "new");
  second_file.reset();
  first.reset();
  second.reset();
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(HostOperations, TextFilesGiveEveryByteThenTheEnd) {
  std::string content;
  for (int i = 0; i < 10000; ++i) content += static_cast<char>(i % 256);  // 26 and 255 too
  testkit::write_file(dir / "paramin.txt", content);
  std::unique_ptr<TextSource> text;
  ASSERT_EQ(host.open_text(dir / "PARAMIN.TXT", text), kOk);
  EXPECT_EQ(drain(*text), content);
  ASSERT_EQ(host.open_text("", text), kOk);
  EXPECT_EQ(drain(*text), "from stdin");
}

// A text file is read to its end: only a regular file is one. A FIFO that nobody writes is
// refused at once, not waited for.
TEST_F(HostOperations, TextFilesAreRegularFilesOnly) {
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir.path() / "sub");
  for (const std::string& name : {dir / "fifo", std::string("/dev/zero"), dir / "sub"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<TextSource> text;
    EXPECT_EQ(host.open_text(name, text), kAccessDenied);
    EXPECT_EQ(text, nullptr);
  }
}

// A target whose last part is as long as the host allows still gets a hidden name beside it,
// within that limit, and is renamed into place.
TEST_F(HostOperations, ATargetOfTheLongestPartGetsAHiddenNameThatFits) {
  for (std::size_t length : {kHostNameMax - 8, kHostNameMax - 7, kHostNameMax}) {
    SCOPED_TRACE(length);
    const std::string target = dir / std::string(length, 'l');
    std::unique_ptr<ByteFile> file;
    std::string temp_name;
    std::unique_ptr<NewFilePlace> place;
    ASSERT_EQ(host.create_temp(target, nullptr, temp_name, file, place), kOk);
    ASSERT_EQ(file->complete(temp_name), kOk);
    ASSERT_EQ(file->close(), kOk);
    const std::string hidden = fs::path(temp_name).filename().string();
    EXPECT_LE(hidden.size(), kHostNameMax);
    EXPECT_EQ(hidden.substr(0, 9), ".lllllll" + std::string("l"));
    EXPECT_EQ(place->move_in(temp_name), kOk);
    EXPECT_TRUE(fs::is_regular_file(target));
  }
}

}  // namespace
}  // namespace tarv::platform
