// Jobs whose new library takes the old one's unchanged start by sharing its blocks: on a
// file system that shares them the new library is the one a copy gives, byte for byte, it
// shares blocks with the old one, and writing over it leaves the old one as it was; where
// the file system refuses (XFS without shared blocks, ext4, tmpfs) the one call that would
// make the old library's private copy is refused and the job copies. A fault in a sharing call ends
// the job with the report for the new library, the target as it was. The file systems are
// loop-mounted images made by the test; the kinds the machine cannot make are left out, and a test
// skips when none is left.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "robust_fixture.h"
#include "testkit/fault_host.h"
#include "testkit/fault_job.h"
#include "testkit/loop_mount.h"

namespace tarv::testkit {
namespace {

using platform::FaultHost;
using platform::FaultKind;

constexpr int kModules = 250;  // of about 4 KiB each: a start of several reads of the old one

// Module i of the library: "m001" to "m250", all of one size.
ModulePlan library_module(int i) {
  char name[8];
  std::snprintf(name, sizeof name, "m%03d", i);
  return shaped_module(static_cast<std::uint16_t>(1 + i % 5), name,
                       ModuleShape{.pagecount = 8, .pagelength = 512, .lastpagelength = 300});
}

std::string library() {
  std::vector<ModulePlan> plans;
  for (int i = 1; i <= kModules; ++i) plans.push_back(library_module(i));
  return build_library(plans);
}

// The object file of an /INSERT that only appends.
std::string appended() { return bytes_of({small("new1"), small("new2", 3)}, 11); }

// The bytes of module i (from 1) in the library: all modules have one size.
std::string module_bytes(const std::string& lib, int i) {
  const std::size_t size = (lib.size() - kEndWord.size()) / kModules;
  return lib.substr((i - 1) * size, size);
}

// The library without module `gone`.
std::string without(const std::string& lib, int gone) {
  std::string bytes;
  for (int i = 1; i <= kModules; ++i) {
    if (i != gone) bytes += module_bytes(lib, i);
  }
  return bytes + kEndWord;
}

struct Operation {
  const char* what;
  std::vector<std::string> args;  // "NEW", "OLD" and "OBJ" stand for the files
  bool start;                     // the job keeps a start worth sharing
  std::function<std::string(const std::string& lib)> result;
};

const Operation kOperations[] = {
    {"/DELETE at 90 % in place",
     {"/DELETE", "=OLD", "lib-OLD", "m225"},
     true,
     [](const std::string& lib) { return without(lib, 225); }},
    {"/INSERT appending in place",
     {"/INSERT", "=OLD", "lib-OLD", "OBJ"},
     true,
     [](const std::string& lib) {
       return lib.substr(0, lib.size() - kEndWord.size()) + appended() + kEndWord;
     }},
    {"/DELETE of the middle into a new library",
     {"/DELETE", "=NEW", "lib-OLD", "m125"},
     true,
     [](const std::string& lib) { return without(lib, 125); }},
    {"/DELETE of the first module",
     {"/DELETE", "=OLD", "lib-OLD", "m001"},
     false,
     [](const std::string& lib) { return without(lib, 1); }},
    {"/EXTRACT of two modules",
     {"/EXTRACT", "=NEW", "lib-OLD", "m002", "m200"},
     false,
     [](const std::string& lib) {
       return module_bytes(lib, 2) + module_bytes(lib, 200) + kEndWord;
     }},
};

// A directory's path as a DOS user writes it: a name that begins with "/" would be taken
// for the operation.
std::string dos_name(const std::filesystem::path& path) {
  std::string name = path.string();
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

std::vector<std::string> args_in(const Operation& op, const std::filesystem::path& dir) {
  std::vector<std::string> args;
  for (std::string arg : op.args) {
    for (const auto& [mark, file] :
         {std::pair{"NEW", "new.p22"}, std::pair{"OLD", "old.p22"}, std::pair{"OBJ", "obj.p22"}}) {
      if (const auto at = arg.find(mark); at != std::string::npos) {
        arg.replace(at, 3, dos_name(dir / file));
      }
    }
    args.push_back(arg);
  }
  return args;
}

void setup(const std::filesystem::path& dir) {
  write_file((dir / "old.p22").string(), library());
  write_file((dir / "obj.p22").string(), appended());
  write_file((dir / "new.p22").string(), "previous");
}

std::vector<std::string> work_in(const std::filesystem::path& dir) {
  return {"TARVWORK=" + dir.string()};
}

// The job on a fault host that counts its calls and, with `arm`, fails some.
JobResult run_counted(const Operation& op, const std::filesystem::path& dir,
                      std::optional<FaultHost>& fault,
                      const std::function<void(FaultHost&)>& arm = {}) {
  return run_on_host(
      [&](platform::Host& inner) -> platform::Host& {
        fault.emplace(inner);
        if (arm) arm(*fault);
        return *fault;
      },
      args_in(op, dir), work_in(dir));
}

class SharedStart : public testing::Test {
 protected:
  void mount_all() { mounts = mount_every_kind(reasons); }

  std::vector<std::pair<ImageKind, std::unique_ptr<LoopMount>>> mounts;
  std::string reasons;
};

TEST_F(SharedStart, TheNewLibraryIsTheOneACopyGives) {
  mount_all();
  if (mounts.empty()) GTEST_SKIP() << "no file system could be mounted:\n" << reasons;
  const std::string lib = library();
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.what);
    const std::string target = op.args[1] == "=NEW" ? "new.p22" : "old.p22";
    const std::string want = op.result(lib);
    std::optional<FaultHost> fault;
    for (const auto& [kind, mount] : mounts) {
      SCOPED_TRACE(image_kind_name(kind));
      const std::filesystem::path& dir = mount->path();
      setup(dir);
      // A second name keeps the old library while the job replaces it: its blocks are then
      // still shared with the new one, and it must be as it was.
      const std::string kept = (dir / "kept.p22").string();
      std::filesystem::remove(kept);
      std::filesystem::create_hard_link(dir / "old.p22", kept);
      const JobResult result = run_counted(op, dir, fault);
      EXPECT_EQ(result.code, 0) << result.output;
      ASSERT_TRUE(read_file((dir / target).string()) == want) << result.output;
      // A job that keeps a start makes one copy of the old library to share from; one call
      // shares the first bytes, one the rest of the start. Where the copy is refused nothing
      // is shared.
      const int copies = fault->calls(FaultKind::snapshot);
      const int calls = fault->calls(FaultKind::clone);
      EXPECT_EQ(copies, op.start ? 1 : 0);
      if (op.start && image_kind_shares(kind)) {
        EXPECT_TRUE(calls == 1 || calls == 2) << calls;
      } else {
        EXPECT_EQ(calls, 0);
      }
      const std::int64_t shared = shared_bytes((dir / target).string());
      if (op.start && image_kind_shares(kind)) {
        EXPECT_GT(shared, static_cast<std::int64_t>(want.size() / 3));
      } else if (shared >= 0) {
        EXPECT_EQ(shared, 0);
      }
      // Written over, the new library leaves the old one as it was.
      auto over = std::fopen((dir / target).string().c_str(), "r+b");
      ASSERT_NE(over, nullptr);
      EXPECT_EQ(std::fwrite(std::string(want.size(), 'x').data(), 1, want.size(), over),
                want.size());
      EXPECT_EQ(std::fclose(over), 0);
      EXPECT_TRUE(read_file(kept) == lib) << "the old library changed";
    }
  }
}

// Another writer of the old library during an appending in-place /INSERT over 8,001 modules
// writes over a module (what a group member who may write the library can do at any moment).
// The job walks the old library itself and shares from its private copy, and before each
// share proves that no write reached the range since the copy was made:
// - over module 4,000's length word after the walk has passed it, before the new library
//   takes the rest of the old one's blocks (after the proof): the copy holds the bytes the
//   walk read, and is shared;
// - over module 10's length word before the job makes its private copy: the copy no longer
//   begins with the bytes the walk read, and is not kept;
// - over module 10's length word after the copy is made, before the first share's proof:
//   the first bytes are still in the job's buffer, so the job copies them and shares nothing;
// - over module 4,000's name after the copy is made, before the walk reaches it: the walk
//   reads the new name, the copy holds the old one, and the bytes the walk read are gone by
//   the proof of that range: the job ends with the old library's I/O error report (code 5)
//   and says why, the library as the writer left it.
// Where the job ends well the new library is the library as the walk read it, all 8,001
// modules and the appended ones; the write reached the old file, which a second name keeps.
TEST_F(SharedStart, AWriteToTheOldLibraryAfterTheWalkReachesNoNewLibrary) {
  mount_all();
  constexpr int kMany = 8001;
  std::vector<ModulePlan> plans;
  std::vector<std::size_t> starts = {0};
  for (int i = 1; i <= kMany; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "w%04d", i);
    plans.push_back(small(name));
    starts.push_back(starts.back() +
                     bytes_of(plans.back(), static_cast<std::uint32_t>(i - 1)).size());
  }
  const std::string lib = bytes_of(plans) + kEndWord;
  const std::string want = lib.substr(0, lib.size() - kEndWord.size()) + appended() + kEndWord;
  const std::string walk_end = word(0x8000);  // a length word above 32767
  struct Case {
    const char* what;
    int module;      // the module written over, from 1
    bool name;       // the first letter of its name, else its length word
    FaultKind call;  // the write comes before the nth call of this kind
    int nth;
    int code;     // the job's
    bool shared;  // the new library shares the old one's blocks
  };
  const Case cases[] = {
      // The first sharing call takes the first blocks read; the second, at the walk's end,
      // the rest, module 4,000 among them. Each has its proof first.
      {"after the walk, before the rest is shared", 4000, false, FaultKind::clone, 2, 0, true},
      {"before the copy is made", 10, false, FaultKind::snapshot, 1, 0, false},
      {"after the copy, before the first proof", 10, false, FaultKind::extents, 1, 0, false},
      {"after the copy, before the walk reads it", 4000, true, FaultKind::extents, 1, 5, false},
  };
  int kinds = 0;
  for (const auto& [kind, mount] : mounts) {
    if (!image_kind_shares(kind)) continue;  // there the bytes are copied as they are read
    ++kinds;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(image_kind_name(kind)) + ", " + c.what);
      const std::filesystem::path& dir = mount->path();
      setup(dir);
      write_file((dir / "old.p22").string(), lib);
      const std::string kept = (dir / "kept.p22").string();
      std::filesystem::remove(kept);
      std::filesystem::create_hard_link(dir / "old.p22", kept);
      const std::string name = std::string(plans[static_cast<std::size_t>(c.module) - 1].name);
      const std::size_t at =
          c.name ? lib.find(name + "#") : starts[static_cast<std::size_t>(c.module) - 1];
      ASSERT_NE(at, std::string::npos);
      const std::string over = c.name ? std::string("v") : walk_end;
      std::string written_lib = lib;
      written_lib.replace(at, over.size(), over);
      bool written = false;
      std::optional<FaultHost> fault;
      const JobResult result = run_counted(kOperations[1], dir, fault, [&](FaultHost& host) {
        host.before_call(c.call, c.nth, [&] {
          std::FILE* writer = std::fopen(kept.c_str(), "r+b");
          if (writer == nullptr) return;
          written = std::fseek(writer, static_cast<long>(at), SEEK_SET) == 0 &&
                    std::fwrite(over.data(), 1, over.size(), writer) == over.size();
          written = std::fclose(writer) == 0 && written;
        });
      });
      EXPECT_EQ(result.code, c.code) << result.output << result.errors;
      ASSERT_TRUE(written) << "the job made no such call, or the write failed";
      EXPECT_EQ(read_file(kept).substr(at, over.size()), over);
      const std::string made = read_file((dir / "old.p22").string());
      if (result.code != 0) {
        const std::string old_name = dos_name(dir / "old.p22");
        EXPECT_EQ(result.errors,
                  "tarv: " + old_name + ": changed by another program while the job read it\n");
        EXPECT_NE(result.output.find("**  File I/O Error 5"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find(" File " + old_name), std::string::npos) << result.output;
        EXPECT_TRUE(made == written_lib) << "the job changed the library";
        EXPECT_EQ(fault->calls(FaultKind::clone), 1);  // the first blocks only, into the new one
        continue;
      }
      // The library as the walk read it: the name written before the walk reached it is in.
      std::string as_read = want;
      if (c.name) as_read.replace(at, over.size(), over);
      EXPECT_EQ(made.size(), as_read.size());
      EXPECT_TRUE(made == as_read)
          << "the new library differs at offset "
          << std::mismatch(made.begin(), made.end(), as_read.begin(), as_read.end()).first -
                 made.begin();
      const std::int64_t shared = shared_bytes((dir / "old.p22").string());
      if (c.shared) {
        EXPECT_GT(shared, static_cast<std::int64_t>(want.size() / 3));
      } else {
        EXPECT_EQ(fault->calls(FaultKind::clone), 0);
        EXPECT_LE(shared, 0);  // none, or no extent map to tell
      }
    }
  }
  if (kinds == 0)
    GTEST_SKIP() << "no file system that shares blocks could be mounted:\n" << reasons;
}

// Every sharing call of a job fails in turn, the one that makes the old library's copy among
// them: the job ends with the I/O error report for the new library and its code, and every
// file is as it was, with nothing left behind. A job makes the copy on every file system (the
// fault strikes before the file system is asked); it shares blocks only where the file
// system shares them.
TEST_F(SharedStart, AFailingShareEndsTheJobWithTheTargetAsItWas) {
  mount_all();
  // The tests' own file system refuses to share.
  TempDir plain;
  std::vector<std::pair<std::filesystem::path, bool>> dirs = {{plain.path(), false}};
  for (const auto& [kind, mount] : mounts)
    dirs.emplace_back(mount->path(), image_kind_shares(kind));
  const Operation& op = kOperations[0];
  constexpr platform::ResultCode kFault = platform::kDeviceFailure;
  struct Call {
    std::filesystem::path dir;
    FaultKind kind;
    bool made;  // the job makes such calls there
  };
  std::vector<Call> calls;
  for (const auto& [dir, shares] : dirs) {
    calls.push_back({dir, FaultKind::snapshot, true});
    calls.push_back({dir, FaultKind::extents, shares});
    calls.push_back({dir, FaultKind::clone, shares});
  }
  for (const Call& call : calls) {
    SCOPED_TRACE(call.dir.string() + ": call kind " + std::to_string(static_cast<int>(call.kind)));
    const std::filesystem::path& dir = call.dir;
    setup(dir);
    const auto before = snapshot(dir);
    std::optional<FaultHost> fault;
    int n = 1;
    for (;; ++n) {
      SCOPED_TRACE("call " + std::to_string(n));
      const JobResult result = run_counted(
          op, dir, fault, [n, &call](FaultHost& host) { host.fail_call(call.kind, n, kFault); });
      if (fault->hits() == 0) break;
      EXPECT_EQ(result.code, kFault);
      EXPECT_NE(result.output.find("**  File I/O Error 162"), std::string::npos) << result.output;
      EXPECT_NE(result.output.find(" File " + dos_name(dir / "old.p22")), std::string::npos)
          << result.output;
      expect_untouched(before, snapshot(dir));
      setup(dir);
    }
    EXPECT_EQ(n > 1, call.made) << "the job makes " << n - 1 << " such calls";
  }
}

}  // namespace
}  // namespace tarv::testkit
