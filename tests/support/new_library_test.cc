// The new library's life: whichever step the job ends after, a discard leaves the target as
// it was and nothing beside it; only keep puts the new bytes under the target's name.
#include "support/new_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "testkit/job_harness.h"
#include "testkit/testkit.h"

namespace tarv::support {
namespace {

std::vector<std::string> names(const testkit::TempDir& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    found.push_back(entry.path().filename().string());
  }
  return found;
}

TEST(NewLibrary, DiscardAfterAnyStepLeavesTheTargetAndKeepReplacesIt) {
  enum class Step { created, written, completed, kept };
  struct Case {
    Step last;  // the last step before the end of the job
    const char* target;
  };
  for (const Case& c : {Case{Step::created, "old"}, Case{Step::written, "old"},
                        Case{Step::completed, "old"}, Case{Step::kept, "new"}}) {
    SCOPED_TRACE(static_cast<int>(c.last));
    testkit::TempDir dir;
    testkit::Harness h;
    ObjectAccess access(h.rt);
    const std::string target = dir / "LIB.P22";
    testkit::write_file(target, "old");
    NewLibrary library(access);
    library.create(target, /*source=*/nullptr);
    EXPECT_EQ(library.file().name(), target);  // the reports name the target
    if (c.last >= Step::written) {
      const std::uint8_t bytes[] = {'n', 'e', 'w'};
      library.file().write(bytes, 3);
      access.fileiocheck(library.file());
    }
    if (c.last >= Step::completed) {
      library.complete();
      // A file the host made without a name gets one only when it is kept.
      if (library.temp_name().empty()) {
        EXPECT_EQ(names(dir), std::vector<std::string>{"LIB.P22"});
      }
    }
    if (c.last >= Step::kept) library.keep();
    library.discard();
    library.discard();  // a second way out does nothing more
    EXPECT_EQ(testkit::read_file(target), c.target);
    EXPECT_EQ(names(dir), std::vector<std::string>{"LIB.P22"});
    EXPECT_TRUE(library.temp_name().empty());
    EXPECT_EQ(access.findobjslot(nullptr), 1);  // nothing left in the table of open files
  }
}

}  // namespace
}  // namespace tarv::support
