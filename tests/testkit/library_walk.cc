// The update pass's walk for tests.
#include "testkit/library_walk.h"

#include "support/runtime.h"
#include "testkit/testkit.h"

namespace tarv::testkit {

// Gives a caller's body two open object files inside a throwaway runtime and turns a job end into
// a result code, so the caller sees no JobEnd exception. The module loop can run in such a body:
// it asks the cursor for one descriptor at a time and moves or passes each module before asking
// for the next.
WalkResult walk_library(
    platform::Host& host, const std::string& in, const std::string& out,
    const std::function<void(support::CopyBuffer& buffer, support::ObjectFile& source,
                             support::ObjectFile& target)>& body) {
  platform::MemoryBudget heap;
  support::Runtime rt(host, heap, {});
  support::ObjectAccess access(rt);
  support::ObjectFile source(access);
  support::ObjectFile target(access);
  WalkResult result;
  try {
    support::CopyBuffer buffer(rt);
    access.openobj(source, in, false);
    access.openobj(target, out, true);
    body(buffer, source, target);
    // Closed inside the try, so that a job end raised by this close still reaches the result's
    // code.
    access.closeobj(target);
  } catch (const support::JobEnd& end) {
    result.code = end.code;
  }
  // Reached on both paths: the target may already be closed, or never opened if opening the source
  // ended the job.
  access.close_quietly(source);
  access.close_quietly(target);
  result.bytes = read_file(out);
  return result;
}

void pass_modules(support::ModuleCursor& cursor, const std::function<bool(unsigned n)>& copies,
                  const std::function<void(unsigned n, const support::ModuleDescriptor& desc,
                                           const support::TakenModule& taken)>& taken) {
  cursor.run().share_start();
  support::ModuleDescriptor desc;
  for (unsigned n = 0;; ++n) {
    cursor.next(desc);
    if (desc.desclength == support::kEndMarker) break;
    support::TakenModule module;
    if (desc.kind == support::kSumKind) {
      cursor.pass_head();
    } else {
      // `copies` is not asked about SUM entries, yet they use up a number: with one at 0, its
      // first call gets 1.
      module = support::take_module(cursor, desc,
                                    copies(n) ? support::BodyMove::copy : support::BodyMove::skip);
    }
    if (taken) taken(n, desc, module);
  }
  cursor.run().flush();
}

}  // namespace tarv::testkit
