// Dry runs of the real tarv program are the real job up to the commit: the new library is
// written to a file of its own on the target's file system and synced, so a dry run meets
// the failures the real job meets, with the same report, diagnostics and exit code, and then
// discards the file: nothing on disk changes, also where the file system makes no files
// without a name and the new library has a hidden name while it is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "robust_fixture.h"
#include "testkit/child_process.h"
#include "testkit/loop_mount.h"

namespace tarv::testkit {
namespace {

// A library of `count` modules m0, m1, ...
std::string library(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += bytes_of(small("m" + std::to_string(i)));
  return bytes + kEndWord;
}

// Fills the file system of `dir` until it takes no more bytes.
void fill_up(const std::filesystem::path& dir) {
  const std::string path = dir / "filler";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  for (char byte = 'f'; ::write(fd, &byte, 1) == 1;) {
  }
  ::close(fd);
}

TEST(DryRun, ADryRunMeetsTheFailuresOfTheRealJob) {
  const std::string old = library(60);  // more than a kibibyte, less than one write
  ASSERT_GT(old.size(), 1024u);
  struct Case {
    const char* what;
    std::optional<rlim_t> file_size;
    bool full_disk;  // on a tmpfs that is full
    bool quiet;
  };
  const Case cases[] = {
      {"a file size limit of 1 KiB", 1024, false, false},
      {"a file size limit of 1 KiB, quiet", 1024, false, true},
      {"a file size limit of 300 bytes", 300, false, false},
      {"a full tmpfs", std::nullopt, true, false},
      {"a full tmpfs, quiet", std::nullopt, true, true},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<TempDir> scratch;
    std::optional<LoopMount> mount;
    std::filesystem::path dir;
    if (c.full_disk) {
      mount.emplace(ImageKind::tmpfs, 256 * 1024);
      if (!mount->mounted()) {
        skipped = "no tmpfs of its own: " + mount->skip_reason();
        continue;
      }
      dir = mount->path();
    } else {
      dir = scratch.emplace().path();
    }
    write_file(dir / "old.p22", old);
    if (c.full_disk) fill_up(dir);
    const auto before = snapshot(dir);
    std::vector<std::string> args = {"/DELETE", "=new", "lib-old", "m0"};
    if (c.quiet) args.insert(args.begin(), "-q");
    auto run = [&](const std::vector<std::string>& job) {
      ChildOptions options = in_job(dir.string(), c.file_size);
      options.collect_errors = true;
      options.timeout = 60;
      ChildProcess child(program_path("tarv"), job, options);
      JobResult result;
      result.code = child.wait();
      result.output = child.output();
      result.errors = child.errors();
      return result;
    };
    const JobResult real = run(args);
    ASSERT_EQ(real.code, 101) << real.output << real.errors;
    // The report names the new library, whose sync meets the failure first.
    EXPECT_EQ(
        from_message(real.output),
        c.quiet ? "" : "**  File I/O Error 101   Disk full\n File new.P22\n Program terminated.\n");
    EXPECT_TRUE(real.errors.starts_with("tarv: new.P22: ")) << real.errors;
    expect_untouched(before, snapshot(dir));
    for (const char* dry : {"-n", "--dry-run"}) {
      SCOPED_TRACE(dry);
      std::vector<std::string> dry_args = args;
      dry_args.insert(dry_args.begin(), dry);
      const JobResult dry_run = run(dry_args);
      EXPECT_EQ(dry_run.code, real.code);
      EXPECT_EQ(dry_run.output, real.output);
      EXPECT_EQ(dry_run.errors, real.errors);
      expect_untouched(before, snapshot(dir));
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// Where the file system refuses files without a name (a preloaded library refuses O_TMPFILE),
// a dry run's new library is written under a hidden name beside its target, which the dry run
// removes at its end: an update in place and a new library under another name.
TEST(DryRun, WithoutUnnamedFilesADryRunLeavesNoHiddenName) {
  const std::string old = library(3);
  for (const char* target : {"=old", "=new"}) {
    SCOPED_TRACE(target);
    TempDir dir;
    write_file(dir / "old.p22", old);
    const auto before = snapshot(dir.path());
    ChildOptions options = in_job(dir.path().string());
    options.env.push_back(std::string("LD_PRELOAD=") + TARV_NO_UNNAMED_FILES);
    options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    options.collect_errors = true;
    ChildProcess job(program_path("tarv"), {"-n", "/DELETE", target, "lib-old", "m0"}, options);
    EXPECT_EQ(job.wait(), 0) << job.output() << job.errors();
    EXPECT_EQ(job.errors(), "tarv: " + std::string(target + 1) + ".P22: dry run: not written\n");
    expect_untouched(before, snapshot(dir.path()));
  }
}

}  // namespace
}  // namespace tarv::testkit
