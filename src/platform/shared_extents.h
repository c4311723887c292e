// Whether a range of one file lies in the very blocks of another: the test that no write
// reached a file since a copy of it was made by sharing its blocks.
#pragma once

#include <cstdint>

namespace tarv::platform {

// Compares the block maps (FIEMAP, with FIEMAP_FLAG_SYNC so that what was written to the
// page cache, through write(2) or a shared mapping, is on its blocks first) of the files
// open on `fd` and `other_fd` over [offset, offset + count). `same` becomes true only when
// both map the range onto the same physical blocks, every one of them marked shared, none
// unwritten, delayed or of unknown place: a file whose blocks were shared into another by
// FICLONE keeps them, on a file system that copies on write, until a write reaches them,
// which moves the written range to blocks of its own. Returns 0, or the errno value of a
// failing map; a file system that maps no blocks (EOPNOTSUPP, ENOTTY, EINVAL) is 0 with
// `same` false.
int same_extents(int fd, int other_fd, std::uint64_t offset, std::uint64_t count, bool& same);

}  // namespace tarv::platform
