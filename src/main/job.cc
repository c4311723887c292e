// The job's entry and its exit chain.
#include "main/job.h"

#include <new>
#include <optional>
#include <string>

#include "main/main_body.h"
#include "main/switches.h"
#include "store/store.h"
#include "support/exit_codes.h"
#include "support/runtime.h"
#include "support/support_layer.h"
#include "support/version.h"

namespace tarv {

namespace {

// Help, version or a misused switch: said, and the job ends without running.
[[noreturn]] void answer_switches(support::Runtime& rt, const CommandSwitches& switches) {
  switch (switches.request) {
    case SwitchRequest::help:
      rt.write(usage_text());
      break;
    case SwitchRequest::version:
      rt.write("tarv " + std::string(support::kVersion) + "\n");
      break;
    case SwitchRequest::misuse:
    case SwitchRequest::job:
      rt.diagnose({}, switches.misuse);
      rt.host().console().diagnose(kShortUsage);
      rt.host().console().diagnose("Try 'tarv --help' for more information.");
      rt.end_job(support::kExitUsage);
  }
  rt.end_job(support::kExitDone);
}

}  // namespace

std::uint16_t run_tarv(platform::Host& host, platform::MemoryBudget& heap,
                       platform::Process process, platform::Interrupts* interrupts) {
  // The switches go before anything else: --help and --version run no job at all.
  const CommandSwitches switches = take_switches(process.args);
  // Help and version are said whatever other switches ask (--quiet among them).
  const bool job = switches.request == SwitchRequest::job;
  support::Runtime rt(host, heap, std::move(process), interrupts,
                      job ? switches.job : support::JobSwitches{});
  // The layers are made inside the job, so that memory that runs out while they are made
  // ends the job as any lack of memory does.
  std::optional<support::SupportLayer> support;
  std::optional<store::Store> store;
  std::optional<MainBody> body;
  std::uint16_t code = support::kExitDone;
  try {
    if (!job) answer_switches(rt, switches);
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
  code = rt.run_exits(code);
  // --json: the end record comes last, once the job has ended and its new library is kept
  // or not; the records before it were out before the new library took its name.
  if (job && switches.job.json) {
    JobOutcome outcome;
    if (body) outcome = body->outcome(code);
    outcome.code = code;
    outcome.warnings = rt.warnings();
    rt.record(end_record(outcome));
    rt.flush();
  }
  return code;
}

}  // namespace tarv
