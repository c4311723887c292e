// The walk over the body of a module, after its descriptor: the one description of the order
// and the sizes of the body's parts (the table of module_layout.h). Each part is a step, either
// a run of bytes the format does not interpret or a count word that says how many entries of
// the next parts follow; whoever walks a body (copying, skipping, dumping or building one)
// says only what it does with a step.
#pragma once

#include <cstdint>

#include "support/module_format.h"

namespace tarv::support {

// The parts of a body, in the order they lie in the file.
enum class BodyPart {
  rest_of_head,   // bytes: the descriptor past its 44 bytes (desclength - 44), not for kind 0
  pages,          // bytes: page_bytes(desc)
  externalcount,  // count: the externals, each the next five parts
  external_name,  // bytes: kExternalNameSize
  first_count,    // count: the first items
  first_items,    // bytes: first count * kItemSize
  second_count,   // count: the second items
  second_items,   // bytes: second count * kItemSize
  linkcount,      // count: the links
  links,          // bytes: link count * kLinkSize
};

struct BodyStep {
  BodyPart part = BodyPart::pages;
  std::uint32_t external = 0;  // in the five parts of an external: its number, from 1
};

// What a walker does with each step. Either call returns false to end the walk at that step.
class BodyVisitor {
 public:
  // A run of `count` bytes. The rest of the descriptor and the pages may be negative for
  // sizes that check_module turns away; the walk passes them as they are.
  virtual bool bytes(const BodyStep& step, std::int64_t count) = 0;
  // A count word: read it (or write it) and set `entries` to the number of entries that
  // follow, which is the word's value for anything that reads a file.
  virtual bool count(const BodyStep& step, std::uint16_t& entries) = 0;

 protected:
  ~BodyVisitor() = default;
};

// Visits the steps of the body of the module `desc` describes, every step even when it
// holds no bytes; for kind 0 (a SUM entry followed by a body, as in an object file) the
// rest of the descriptor is left out. Returns false when the visitor ended the walk.
bool walk_body(const ModuleDescriptor& desc, BodyVisitor& visitor);

// The same walk for a visitor of a type known here, whose calls the compiler can then inline
// (a walker that visits every module of a library); walk_body is this walk too.
template <typename Visitor>
bool walk_body_with(const ModuleDescriptor& desc, Visitor& visitor) {
  // A count word, then the run of bytes of its entries.
  auto counted = [&visitor](BodyPart count_part, BodyPart items_part, std::uint32_t external,
                            std::size_t item_size) {
    std::uint16_t entries = 0;
    if (!visitor.count(BodyStep{count_part, external}, entries)) return false;
    return visitor.bytes(BodyStep{items_part, external},
                         std::int64_t{entries} * static_cast<std::int64_t>(item_size));
  };
  if (desc.kind != kSumKind) {
    std::int64_t rest = std::int64_t{desc.desclength} - std::int64_t{kHeadSize};
    if (!visitor.bytes(BodyStep{BodyPart::rest_of_head}, rest)) return false;
  }
  if (!visitor.bytes(BodyStep{BodyPart::pages}, page_bytes(desc))) return false;
  std::uint16_t externals = 0;
  if (!visitor.count(BodyStep{BodyPart::externalcount}, externals)) return false;
  for (std::uint32_t e = 1; e <= externals; ++e) {
    if (!visitor.bytes(BodyStep{BodyPart::external_name, e}, std::int64_t{kExternalNameSize}) ||
        !counted(BodyPart::first_count, BodyPart::first_items, e, kItemSize) ||
        !counted(BodyPart::second_count, BodyPart::second_items, e, kItemSize)) {
      return false;
    }
  }
  return counted(BodyPart::linkcount, BodyPart::links, 0, kLinkSize);
}

}  // namespace tarv::support
