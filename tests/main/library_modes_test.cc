// The mode and owner the new library ends with: an own target's permission bits, a new file's
// mode in place of another user's file, and the owner of a library that root updates in place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "job_fixture.h"

namespace tarv::testkit {
namespace {

using LibraryModes = JobTest;

constexpr uid_t kNobody = 65534;

struct Mode {
  mode_t bits;
  uid_t owner;
  gid_t group;
};

Mode mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

TEST_F(LibraryModes, AnOwnTargetKeepsItsPermissionBitsWithoutSetId) {
  const mode_t mask = ::umask(022);
  write_modules("old.p22", {module(1, "a"), module(2, "b")}, true);
  for (mode_t bits : {0600u, 06750u}) {
    SCOPED_TRACE(bits);
    write_file(path("new.P22"), "previous");
    ASSERT_EQ(::chmod(path("new.P22").c_str(), bits), 0);
    EXPECT_EQ(tarv({"/DELETE", "=new", "lib-old", "a"}).code, 0);
    EXPECT_EQ(mode_of(path("new.P22")).bits, bits & 0777);
  }
  ::umask(mask);
}

TEST_F(LibraryModes, AnotherUsersFileGivesWayToANewFileOfTheJobsUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of another user take root to make";
  const mode_t mask = ::umask(022);
  write_modules("old.p22", {module(1, "a"), module(2, "b")}, true);
  write_file(path("new.P22"), "previous");
  ASSERT_EQ(::chown(path("new.P22").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(path("new.P22").c_str(), 06777), 0);
  EXPECT_EQ(tarv({"/DELETE", "=new", "lib-old", "a"}).code, 0);
  Mode done = mode_of(path("new.P22"));
  EXPECT_EQ(done.bits, 0644u);
  EXPECT_EQ(done.owner, 0u);

  // In place, the library stays its owner's, with its bits.
  ASSERT_EQ(::chown(path("old.p22").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(path("old.p22").c_str(), 02640), 0);
  EXPECT_EQ(tarv({"/DELETE", "=old", "lib-old", "b"}).code, 0);
  done = mode_of(path("old.p22"));
  EXPECT_EQ(done.bits, 0640u);
  EXPECT_EQ(done.owner, kNobody);
  EXPECT_EQ(done.group, kNobody);
  ::umask(mask);
}

}  // namespace
}  // namespace tarv::testkit
