// What becomes of one module of the old library: decided from the operation and what the
// request matched, before any byte moves. The update pass then acts on the decision.
#pragma once

#include <cstdint>

#include "main/update_mode.h"

namespace tarv {

// What the request holds for one module of the old library.
struct ModuleMatch {
  bool by_name = false;   // its name is in the work index
  bool by_entry = false;  // /DELETE, /EXTRACT: its entry number is in the work index
  // /INSERT, matched by name: the request record still offers a module, of the same kind.
  bool offer_fits = false;
};

enum class ModuleAction : std::uint8_t {
  keep,     // copied to the new library, not listed
  pass,     // passed over, not listed
  drop,     // passed over, listed as deleted
  replace,  // the offered module takes its place, listed as inserted
  extract,  // copied to the new library, listed as extracted
};

ModuleAction decide_module(UpdateMode mode, const ModuleMatch& match);

}  // namespace tarv
