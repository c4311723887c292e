// The deciding half of the byte mover: a library read module by module, each module's bytes
// handed to a run writer (run_writer.h) with the move its reader chose. While the source
// holds them, descriptors and count words are read where they lie and nothing moves; the
// run goes out when the bytes held are used up, when the move changes and at flush. The
// target then receives the same bytes as from inhead and scan module by module.
#pragma once

#include <cstdint>

#include "support/copy_skip.h"
#include "support/module_format.h"
#include "support/module_walk.h"
#include "support/object_file.h"
#include "support/run_writer.h"
#include "support/source_view.h"

namespace tarv::support {

// What take did with a module.
struct TakenModule {
  // False: the module's sizes can't be walked (module_sizes_fit); nothing of it was handed over and
  // the source has not moved. take_module ends the job then.
  bool sizes_fit = true;
  // Where the module starts, in bytes from the start of the first module the cursor read.
  std::int64_t start = 0;
  // The module's bytes, descriptor first, up to the next module; 0 for the end marker.
  std::int64_t length = 0;
};

// Rules of the module cursor:
// 1. The cursor reads the source's bytes at the end of the writer's run, where the source
//    holds them (a SourceView from RunWriter::view, nothing moves). A view that is no
//    longer current, the source having moved, is dropped before it is read.
// 2. Where the view does not show what it needs, the cursor moves the run on first
//    (RunWriter::move_on) and only then reads by itself (RunWriter::read_head, read_word),
//    which moves the source; so every read of the cursor that ends the job comes after the run
//    before it is written.
// 3. next yields the descriptor as inhead reads it. A descriptor seen in the view is handed
//    over only by the take or pass_head after it; one that inhead read is behind the source
//    already (put_head). The end marker, a long length word and a length that is warned
//    about are left to inhead, which alone issues the warning.
// 4. take hands the module's descriptor and body to the run with one move, in file order,
//    and says where the module starts and how long it is. Sizes that can't be walked come
//    back as a value, with nothing handed over.
class ModuleCursor final : private BodyVisitor {
 public:
  explicit ModuleCursor(RunWriter& run) : run_(run) {}
  ModuleCursor(const ModuleCursor&) = delete;
  ModuleCursor& operator=(const ModuleCursor&) = delete;

  // The next descriptor, as inhead reads it.
  void next(ModuleDescriptor& desc);
  // The module whose descriptor next (or inhead) has just read, with `move` for all of it.
  [[nodiscard]] TakenModule take(const ModuleDescriptor& desc, BodyMove move);
  // Passes over the descriptor that next has just read, and nothing after it (a kind-0
  // entry that is not walked).
  void pass_head();

  RunWriter& run() { return run_; }

 private:
  bool bytes(const BodyStep& step, std::int64_t count) override;
  bool count(const BodyStep& step, std::uint16_t& entries) override;
  // Drops the view when the source has moved since it was made.
  void forget_stale();
  // True when the view shows `needed` bytes from the source's position, after at most one
  // look when there is no view yet.
  bool viewed(std::int64_t needed);
  // The descriptor at the end of the run, from the view; false when the view does not show
  // all of it or it is one that inhead reads by itself (the end, a long one).
  bool view_head(ModuleDescriptor& desc);
  // Moves the run on and drops the view: the source stands after the last byte handed over.
  void flush();
  // Hands the body of the module being taken over in one piece when the view shows all its
  // count words; false, with nothing handed over, when it does not.
  bool viewed_body(const ModuleDescriptor& desc);

  RunWriter& run_;
  BodyMove move_ = BodyMove::skip;  // of the module being taken
  std::int64_t length_ = 0;         // of the module being taken, so far
  std::int64_t start_ = 0;          // where the module next read starts
  std::int64_t offset_ = 0;         // where the module after it starts, as far as known
  SourceView view_;                 // of the source's bytes from its position on
  std::int64_t head_size_ = 0;      // the descriptor next read from the view, not taken yet
};

// Takes the module as ModuleCursor::take does; module sizes that can't be walked end the job
// here, through check_module, after the run before the module is written. The one place
// where the job ends for a module of the cursor.
TakenModule take_module(ModuleCursor& cursor, const ModuleDescriptor& desc, BodyMove move);

// Walks the module whose descriptor `desc` inhead has just read from `source`: with
// BodyMove::copy the whole module, descriptor first, is appended to `target` byte for byte;
// with BodyMove::skip `source` is only moved past the module. On return `source` stands at
// the next module. The count words inside the body are read where the source holds them, so
// that the body moves as one run. The end marker does nothing. Module sizes that can't be
// walked end the job through check_module before anything is written. A kind-0 entry is its
// ten bytes alone. One module through a module cursor and its run writer of its own.
void scan(CopyBuffer& buffer, ObjectFile& source, ObjectFile& target, const ModuleDescriptor& desc,
          BodyMove move);

}  // namespace tarv::support
