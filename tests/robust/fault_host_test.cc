// The fault-injecting host: a full disk, a failing Nth call once or for good, a short write,
// and calls that fail without doing anything.
#include "testkit/fault_host.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/console.h"
#include "platform/posix_host.h"
#include "testkit/testkit.h"

namespace tarv::platform {
namespace {

// Each test gets a fresh fixture, so call counts and armed faults never carry over from one test
// to the next. The files are real ones in a temporary directory, which lets a test compare what
// the fault host reported with what reached the disk.
class FaultHosts : public testing::Test {
 protected:
  // A failing create is recorded but does not stop the test, and the caller then holds whatever
  // pointer came back. Faults on create must be armed after this call, or they strike here.
  std::unique_ptr<ByteFile> created(const std::string& name) {
    std::unique_ptr<ByteFile> file;
    EXPECT_EQ(faults.create(dir / name, file), kOk);
    return file;
  }

  // The code and the count come back separately because a failing write may still have moved
  // bytes.
  static ResultCode put(ByteFile& file, const std::string& text, std::uint32_t& moved) {
    return file.write(reinterpret_cast<const std::uint8_t*>(text.data()),
                      static_cast<std::uint32_t>(text.size()), moved);
  }

  testkit::TempDir dir;
  MemoryConsole console;
  PosixHost host{console};
  // Each of these is built from the member above it, so the order of declaration must stay.
  FaultHost faults{host};
};

TEST_F(FaultHosts, FullDiskCutsTheWriteThatCrossesIt) {
  // The limit spans writes: the first 60 bytes leave room for 40, so the second write moves 40 of
  // its 60 and fails, and the third finds no room at all.
  faults.cap_writes(100);
  auto file = created("full");
  std::uint32_t moved = 0;
  EXPECT_EQ(put(*file, std::string(60, 'a'), moved), kOk);
  EXPECT_EQ(moved, 60u);
  EXPECT_EQ(put(*file, std::string(60, 'b'), moved), kDiskFull);
  EXPECT_EQ(moved, 40u);
  EXPECT_EQ(put(*file, "c", moved), kDiskFull);
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(file->close(), kOk);
  EXPECT_EQ(testkit::read_file(dir / "full"), std::string(60, 'a') + std::string(40, 'b'));
  // The cut write and the one that moved nothing count as hits; the first write, which fitted,
  // does not.
  EXPECT_EQ(faults.hits(), 2);
}

TEST_F(FaultHosts, NthWriteFailsOnceOrFromThenOn) {
  struct Case {
    bool persist;
    std::vector<ResultCode> codes;
    std::string written;
  };
  // Every write puts down its own number as one digit, so the file's content tells which calls got
  // through: "1245" lacks the third.
  const Case cases[] = {
      {false, {kOk, kOk, kDiskFull, kOk, kOk}, "1245"},
      {true, {kOk, kOk, kDiskFull, kDiskFull, kDiskFull}, "12"},
  };
  for (const Case& c : cases) {
    // The second round reuses the name and expects just "12", so create has to empty the file the
    // first round left.
    auto file = created("nth");
    // The 3 counts from the moment of arming: in the second round five writes have already been
    // made, and still the third new one fails.
    faults.fail_call(FaultKind::write, 3, kDiskFull, c.persist);
    for (std::size_t i = 0; i < c.codes.size(); ++i) {
      // Starting from 9 shows that a failing write sets the count to 0 itself.
      std::uint32_t moved = 9;
      EXPECT_EQ(put(*file, std::to_string(i + 1), moved), c.codes[i]) << i;
      EXPECT_EQ(moved, c.codes[i] == kOk ? 1u : 0u);
    }
    EXPECT_EQ(file->close(), kOk);
    EXPECT_EQ(testkit::read_file(dir / "nth"), c.written) << c.persist;
    faults.clear_faults();
  }
  // Two rounds of five writes: failed calls count too, and clearing the faults does not reset the
  // counter.
  EXPECT_EQ(faults.calls(FaultKind::write), 10);
}

TEST_F(FaultHosts, ShortWriteMovesPartOfTheBytes) {
  auto file = created("short");
  // The second write moves one byte of "cd" and fails; the third goes on right behind that byte,
  // giving "abcef".
  faults.short_write(2, 1);
  std::uint32_t moved = 0;
  EXPECT_EQ(put(*file, "ab", moved), kOk);
  EXPECT_EQ(put(*file, "cd", moved), kDiskFull);
  EXPECT_EQ(moved, 1u);
  EXPECT_EQ(put(*file, "ef", moved), kOk);
  file->close();
  EXPECT_EQ(testkit::read_file(dir / "short"), "abcef");
}

TEST_F(FaultHosts, FailedCallsDoNothing) {
  testkit::write_file(dir / "there", "x");
  std::unique_ptr<ByteFile> file;
  std::unique_ptr<TextSource> text;
  std::string temp_name;
  std::unique_ptr<NewFilePlace> place;
  std::unique_ptr<ByteFile> source;
  std::unique_ptr<ByteFile> target;
  // Both flags start as true so that a failed call is seen to set them to false.
  bool kept = true;
  bool same = true;
  struct Case {
    FaultKind kind;
    std::function<ResultCode()> call;
    std::function<bool()> untouched;
  };
  // The order of the rows matters: the clone row opens the source and target that the snapshot and
  // extents rows go on to use.
  const Case cases[] = {
      {FaultKind::create, [&] { return faults.create(dir / "new", file); },
       [&] { return !testkit::exists(dir / "new"); }},
      {FaultKind::create, [&] { return faults.create_fresh(dir / "there", file); },
       [&] { return testkit::read_file(dir / "there") == "x"; }},
      {FaultKind::create,
       [&] { return faults.create_temp(dir / "there", nullptr, temp_name, file, place); },
       [&] { return temp_name.empty(); }},
      {FaultKind::open, [&] { return faults.open(dir / "there", file); },
       [&] { return file == nullptr; }},
      {FaultKind::open, [&] { return faults.open_text(dir / "there", text); },
       [&] { return text == nullptr; }},
      {FaultKind::open, [&] { return faults.open_read(dir / "there", file); },
       [&] { return file == nullptr; }},
      {FaultKind::rename, [&] { return faults.rename(dir / "there", dir / "moved"); },
       [&] { return testkit::exists(dir / "there") && !testkit::exists(dir / "moved"); }},
      {FaultKind::remove, [&] { return faults.remove(dir / "there"); },
       [&] { return testkit::exists(dir / "there"); }},
      {FaultKind::clone,
       [&] {
         EXPECT_EQ(faults.open_read(dir / "there", source), kOk);
         EXPECT_EQ(faults.create(dir / "shared", target), kOk);
         std::uint32_t shared = 9;
         ResultCode code = target->clone_from(*source, 0, 1, shared);
         // A failed clone that claims shared bytes is turned into kOk, which the loop's check for
         // kAccessDenied then rejects.
         return shared == 0 ? code : kOk;
       },
       [&] {
         std::uint32_t at = 9;
         return target->tell(at) == kOk && at == 0;
       }},
      {FaultKind::snapshot, [&] { return target->snapshot(*source, {}, kept); },
       [&] { return !kept; }},
      {FaultKind::extents, [&] { return target->unchanged_since_snapshot(*source, 0, 1, same); },
       [&] { return !same; }},
  };
  for (const Case& c : cases) {
    // Counts are compared by difference, since several rows share a kind and the clone row makes
    // open and create calls of its own.
    int before = faults.calls(c.kind);
    faults.fail_call(c.kind, 1, kAccessDenied);
    EXPECT_EQ(c.call(), kAccessDenied) << before;
    EXPECT_TRUE(c.untouched()) << static_cast<int>(c.kind);
    EXPECT_EQ(faults.calls(c.kind), before + 1);
  }
  // The file is still there to open because the rename and remove rows failed without touching it.
  EXPECT_EQ(faults.open(dir / "there", file), kOk);  // the fault struck once
  file->close();
}

TEST_F(FaultHosts, FailingCloseStillClosesAndSeekAndReadFailAlone) {
  auto file = created("closed");
  std::uint32_t moved = 0;
  put(*file, "data", moved);
  // Faults of different kinds can be armed together; each waits for a call of its own kind.
  faults.fail_call(FaultKind::seek, 1, kInvalidHandle);
  faults.fail_call(FaultKind::read, 1, kReadPastEnd);
  EXPECT_EQ(file->seek(0), kInvalidHandle);
  std::uint32_t at = 0;
  EXPECT_EQ(file->tell(at), kOk);
  EXPECT_EQ(at, 4u);  // the failed seek did not move
  // Back at the start there are four bytes to read, so the read past the end that follows can only
  // be the injected one.
  EXPECT_EQ(file->seek(0), kOk);
  std::uint8_t bytes[4];
  EXPECT_EQ(file->read(bytes, 4, moved), kReadPastEnd);
  EXPECT_EQ(moved, 0u);
  faults.fail_call(FaultKind::close, 1, kDiskFull);
  EXPECT_EQ(file->close(), kDiskFull);
  EXPECT_EQ(testkit::read_file(dir / "closed"), "data");
  EXPECT_EQ(file->close(), kInvalidHandle);  // it was closed all the same
}

TEST_F(FaultHosts, FailureWordsAreTheInnerHostsSaveForAnInjectedCode) {
  std::unique_ptr<ByteFile> file;
  ASSERT_EQ(faults.open(dir.path().string(), file), kAccessDenied);  // a directory
  // The inner host's words are more exact than the code, which a directory and a forbidden file
  // share.
  EXPECT_EQ(faults.failure_words(kAccessDenied), "Is a directory");
  // An injected code has no errno of its own, whatever the inner host met before.
  faults.fail_call(FaultKind::open, 1, kAccessDenied);
  // No file of this name was made, so without the fault the open would not give this code.
  ASSERT_EQ(faults.open(dir / "any", file), kAccessDenied);
  EXPECT_EQ(faults.failure_words(kAccessDenied), "Permission denied");
  EXPECT_EQ(faults.failure_words(kFileNotFound), "No such file or directory");
}

}  // namespace
}  // namespace tarv::platform
