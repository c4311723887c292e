// The update pass, the second phase of a job: reads the old library module by module,
// copies, replaces, drops or passes over each one as the request says, appends the offered
// modules that found no place, and lists every module it acted on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "main/job_context.h"
#include "main/job_state.h"
#include "main/listing.h"
#include "main/module_action.h"
#include "main/work_keys.h"
#include "support/copy_skip.h"
#include "support/module_cursor.h"
#include "support/module_format.h"

namespace tarv {

// What the diagnostic of a library whose module count would wrap says.
inline constexpr std::string_view kLibraryFull = "library full: at most 65,535 modules";

class UpdatePass {
 public:
  UpdatePass(JobContext& ctx, JobState& job) : ctx_(ctx), job_(job) {}
  void updatelib();

 private:
  using BodyMove = support::BodyMove;

  void opening();
  void module_loop();
  // Once the walk over the old library has ended before the file's end: a warning naming
  // the offset and the bytes not copied, unless they are fill; an in-place job whose old
  // library holds a module after the end ends with a report (100) before anything is
  // committed, the library as it was.
  void walk_end();
  // Decides the fate of the module just read (decide_module), then acts on it.
  void handle_module(support::ModuleCursor& cursor);
  // Looks the module up in the work index (a match takes its key out); `r` receives the
  // request record that its name matched.
  ModuleMatch match_module(std::uint16_t& r);
  // Moves the module's bytes as `action` says and lists the module; `r` as match_module set.
  void act_on_module(support::ModuleCursor& cursor, ModuleAction action, std::uint16_t r);
  // Reads request record r and, when it is still a request, the descriptor of its module
  // from its object file into the new descriptor; true when that is a module.
  bool offered(std::uint16_t r);
  // Puts the offered module of request record r in the old module's place.
  void replacement(support::ModuleCursor& cursor, std::uint16_t r);
  void use_object_file(const std::string& name);
  void appending();
  // Closes the files, writes the listing's end and keeps the new library.
  void closing();
  // /EXTRACT: the items that no module of the old library matched, in the order of their
  // keys; none for the other operations.
  std::vector<std::string> items_left();
  // Finds `key` in the work index and removes it at its first match.
  bool match_key(std::string_view key, std::uint16_t& r);

  JobContext& ctx_;
  JobState& job_;
  support::CopyBuffer* buffer_ = nullptr;
  std::uint16_t i_ = 0;
  support::ModuleDescriptor old_desc_;
  support::ModuleDescriptor new_desc_;
};

}  // namespace tarv
