// The fate of one module of the old library.
#include "main/module_action.h"

namespace tarv {

ModuleAction decide_module(UpdateMode mode, const ModuleMatch& match) {
  const bool named = match.by_name || match.by_entry;
  switch (mode) {
    case UpdateMode::insert:
      return match.by_name && match.offer_fits ? ModuleAction::replace : ModuleAction::keep;
    case UpdateMode::remove:
      return named ? ModuleAction::drop : ModuleAction::keep;
    case UpdateMode::extract:
      return named ? ModuleAction::extract : ModuleAction::pass;
  }
  return ModuleAction::keep;
}

}  // namespace tarv
