// The walk over a module's body, step by step in file order.
#include "support/module_walk.h"

namespace tarv::support {

bool walk_body(const ModuleDescriptor& desc, BodyVisitor& visitor) {
  return walk_body_with(desc, visitor);
}

}  // namespace tarv::support
