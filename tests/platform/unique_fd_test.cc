// The owner of a descriptor: it closes what it holds exactly once, when it goes or is given
// another, and never what it gave up.
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace tarv::platform {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesWhatItHoldsWhenItGoesOrIsGivenAnother) {
  int first = -1;
  int second = -1;
  {
    UniqueFd owner(open_null());
    first = owner.get();
    ASSERT_TRUE(is_open(first));
    owner.reset(open_null());
    second = owner.get();
    EXPECT_FALSE(is_open(first));
    EXPECT_TRUE(is_open(second));
  }
  EXPECT_FALSE(is_open(second));
}

TEST(UniqueFd, AMoveHandsTheDescriptorOverAndReleaseGivesItUp) {
  UniqueFd owner(open_null());
  const int fd = owner.get();
  UniqueFd moved(std::move(owner));
  EXPECT_EQ(moved.get(), fd);
  UniqueFd assigned;
  assigned = std::move(moved);
  EXPECT_TRUE(is_open(fd));
  EXPECT_EQ(assigned.release(), fd);
  EXPECT_FALSE(assigned);
  assigned.reset();
  EXPECT_TRUE(is_open(fd));  // given up: the caller's now
  UniqueFd last(fd);
}

TEST(UniqueFd, CloseGivesTheAnswerOnceAndLeavesNothingToCloseAgain) {
  UniqueFd owner(open_null());
  const int fd = owner.get();
  EXPECT_EQ(owner.close(), 0);
  EXPECT_FALSE(is_open(fd));
  EXPECT_FALSE(owner);
  EXPECT_EQ(owner.close(), 0);  // nothing held: nothing closed, no other descriptor touched
  // A descriptor that close(2) refuses is reported, as the new library's close reports it.
  UniqueFd stale(fd);
  errno = 0;
  EXPECT_EQ(stale.close(), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace tarv::platform
