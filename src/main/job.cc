// The job's entry and its exit chain.
#include "main/job.h"

#include <new>
#include <optional>

#include "main/main_body.h"
#include "store/store.h"
#include "support/exit_codes.h"
#include "support/runtime.h"
#include "support/support_layer.h"

namespace tarv {

std::uint16_t run_tarv(platform::Host& host, platform::MemoryBudget& heap,
                       platform::Process process, const platform::Interrupts* interrupts) {
  support::Runtime rt(host, heap, std::move(process), interrupts);
  // The layers are made inside the job, so that memory that runs out while they are made
  // ends the job as any lack of memory does.
  std::optional<support::SupportLayer> support;
  std::optional<store::Store> store;
  std::optional<MainBody> body;
  std::uint16_t code = support::kExitDone;
  try {
    support.emplace(rt);
    store.emplace(rt);
    body.emplace(rt, *support, *store);
    rt.link_exit([&rt] { rt.flush(); });  // the keyboard layer: its place in the chain only
    support->supportinit();
    store->storeinit();
    body->run();
  } catch (const support::JobEnd& end) {
    code = end.code;
  } catch (const std::bad_alloc&) {
    if (!rt.pending()) rt.pending() = support::PendingError{support::kHeapOverflow, {}};
    code = support::kHeapOverflow;
  }
  return rt.run_exits(code);
}

}  // namespace tarv
