// The walk over a module's body, step by step in file order.
#include "support/module_walk.h"

namespace tarv::support {

namespace {

// A count word, then the run of bytes of its entries.
bool counted(BodyVisitor& visitor, BodyPart count_part, BodyPart items_part, std::uint32_t external,
             std::size_t item_size, std::uint16_t& entries) {
  if (!visitor.count(BodyStep{count_part, external}, entries)) return false;
  return visitor.bytes(BodyStep{items_part, external},
                       std::int64_t{entries} * std::int64_t(item_size));
}

}  // namespace

bool walk_body(const ModuleDescriptor& desc, BodyVisitor& visitor) {
  if (desc.kind != kSumKind) {
    std::int64_t rest = std::int64_t{desc.desclength} - std::int64_t{kHeadSize};
    if (!visitor.bytes(BodyStep{BodyPart::restofhead}, rest)) return false;
  }
  if (!visitor.bytes(BodyStep{BodyPart::pages}, page_bytes(desc))) return false;
  std::uint16_t externals = 0;
  if (!visitor.count(BodyStep{BodyPart::externalcount}, externals)) return false;
  for (std::uint32_t e = 1; e <= externals; ++e) {
    std::uint16_t items = 0;
    if (!visitor.bytes(BodyStep{BodyPart::externalname, e}, std::int64_t{kExternalNameSize}) ||
        !counted(visitor, BodyPart::firstcount, BodyPart::first_items, e, kItemSize, items) ||
        !counted(visitor, BodyPart::secondcount, BodyPart::second_items, e, kItemSize, items)) {
      return false;
    }
  }
  std::uint16_t links = 0;
  return counted(visitor, BodyPart::linkcount, BodyPart::links, 0, kLinkSize, links);
}

}  // namespace tarv::support
