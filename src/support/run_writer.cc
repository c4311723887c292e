// The run of modules handed over one after the other, moved in one go.
#include "support/run_writer.h"

#include <cassert>

namespace tarv::support {

void RunWriter::become(BodyMove move) {
  if (move != move_) {
    flush();
    move_ = move;
  }
}

void RunWriter::add(BodyMove move, std::int64_t count) {
  become(move);
  pending_ += count;
  assert(pending_ >= 0 && "a run never holds fewer than no bytes");
}

void RunWriter::put_head(BodyMove move, const ModuleDescriptor& desc) {
  become(move);
  assert(pending_ == 0 && "a descriptor read by itself goes to an empty run");
  if (move_ == BodyMove::copy) writehead(target_, desc);
}

void RunWriter::put_word(std::uint16_t word) {
  assert(pending_ == 0 && "a word read by itself goes to an empty run");
  if (move_ == BodyMove::copy) target_.access().writeint(target_, word);
}

void RunWriter::flush() {
  copy(buffer_, source_, target_, pending_, move_);
  pending_ = 0;
  ++flushes_;
}

}  // namespace tarv::support
