// The job's entry and its exit chain.
#include "main/job.h"

#include <new>

#include "main/main_body.h"
#include "store/store.h"
#include "support/exit_codes.h"
#include "support/runtime.h"
#include "support/support_layer.h"

namespace tarv {

std::uint16_t runtarv(platform::Host& host, platform::Heap& heap, platform::Process process) {
  support::Runtime rt(host, heap, std::move(process));
  support::SupportLayer support(rt);
  store::Store store(rt);
  MainBody body(rt, support, store);
  std::uint16_t code = support::kExitDone;
  try {
    rt.linkexit([&rt] { rt.flush(); });  // the keyboard layer: its place in the chain only
    support.supportinit();
    store.storeinit();
    body.run();
  } catch (const support::JobEnd& end) {
    code = end.code;
  } catch (const std::bad_alloc&) {
    if (!rt.pending()) rt.pending() = support::PendingError{support::kHeapOverflow, {}};
    code = support::kHeapOverflow;
  }
  return rt.runexits(code);
}

}  // namespace tarv
