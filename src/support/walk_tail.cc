// What follows the end of a module walk.
#include "support/walk_tail.h"

#include <array>
#include <cassert>
#include <span>

#include "support/coding.h"
#include "support/head_decoder.h"

namespace tarv::support {

namespace {

constexpr std::uint8_t kZeroFill = 0x00;
constexpr std::uint8_t kOnesFill = 0xFF;
constexpr std::uint32_t kFillChunk = 4096;
constexpr std::uint32_t kWord = kWordSize;

// True when the `count` bytes from the position on are all `fill`; reads them in chunks.
bool all_fill(ObjectFile& file, std::uint32_t count, std::uint8_t fill) {
  std::array<std::uint8_t, kFillChunk> chunk{};
  while (count > 0) {
    const std::uint32_t want = count < kFillChunk ? count : kFillChunk;
    const std::uint32_t got = file.read(chunk.data(), want);
    file.access().fileiocheck(file);
    if (got == 0) return false;
    for (std::uint32_t i = 0; i < got; ++i) {
      if (chunk[i] != fill) return false;
    }
    count -= got;
  }
  return true;
}

}  // namespace

WalkTail walk_tail(ObjectFile& file) {
  ObjectAccess& access = file.access();
  const std::uint32_t size = file.size();
  access.fileiocheck(file);
  const std::uint32_t after = file.position();
  access.fileiocheck(file);
  WalkTail tail;
  tail.offset = after;
  if (after >= size) return tail;
  assert(after >= kWord && "a walk that ends before the file's end has read its last word");
  tail.offset = after - kWord;
  tail.left = size - after;
  // The word and the head that may follow it.
  std::array<std::uint8_t, kWordSize + kHeadSize> bytes{};
  file.seek(tail.offset);
  access.fileiocheck(file);
  const std::uint32_t got = file.read(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  access.fileiocheck(file);
  if (got < kWord) {
    // Read a moment ago: only a file that shrank under the job gets here.
    file.set_result(platform::kReadPastEnd);
    access.fileiocheck(file);
  }
  tail.word = get_high16(bytes.data());
  const HeadStart next =
      decode_head_start(std::span<const std::uint8_t>(bytes).subspan(kWord, got - kWord));
  tail.module_follows = next.starts_module() && next.whole;
  const std::uint8_t fill = bytes[kWordSize];
  const bool fill_word =
      tail.word == kEndMarker || tail.word == static_cast<std::uint16_t>(fill * 0x0101u);
  if ((fill == kZeroFill || fill == kOnesFill) && fill_word) {
    file.seek(after);
    access.fileiocheck(file);
    tail.padding = all_fill(file, tail.left, fill);
  }
  return tail;
}

}  // namespace tarv::support
