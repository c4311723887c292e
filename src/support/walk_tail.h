// What a library holds after the module walk ended: where the word that ended it stands,
// how many bytes follow it, and whether they are only fill or hold what reads as a module.
// A walk ends at the end of the file, at an end marker (a length word of 0) or at a length
// word above 32767; whatever follows that word is not copied to the new library.
#pragma once

#include <cstdint>

#include "support/object_file.h"

namespace tarv::support {

struct WalkTail {
  // Where the word that ended the walk starts; the file's size when the walk ended there.
  std::uint32_t offset = 0;
  std::uint16_t word = 0;  // that word
  std::uint32_t left = 0;  // the bytes after it, none when the walk reached the file's end
  // They are fill: all 0x00 or all 0xFF after an end marker, all 0xFF after a word of 0xFFFF.
  bool padding = false;
  // They start with what the head decoder takes for a module or a SUM entry, its whole head
  // within the file.
  bool module_follows = false;
};

// Looks at what follows the walk's end in `file`, the source standing right after the word
// that ended it (or at its end), as the module cursor leaves it when next has yielded the
// end. Moves the source; a failed read ends the job through fileiocheck.
WalkTail walk_tail(ObjectFile& file);

}  // namespace tarv::support
