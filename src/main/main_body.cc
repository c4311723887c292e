// The main program of a job.
#include "main/main_body.h"

#include "main/request_building.h"
#include "main/request_record.h"
#include "main/update_pass.h"
#include "support/error_report.h"
#include "support/exit_codes.h"

namespace tarv {

namespace {
// The keyed store as the job uses it: the largest data record (a request record), items
// per index page, page-stack slots.
constexpr std::uint16_t kStoreRecordSize = kRequestRecordSize;
constexpr std::uint16_t kStorePageSize = 26;
constexpr std::uint16_t kStorePageSlots = 28;
}  // namespace

MainBody::MainBody(support::Runtime& rt, support::SupportLayer& support, store::Store& store)
    : job_(support.objects()),
      listing_(rt),
      ctx_{.rt = rt,
           .objects = support.objects(),
           .params = support.params(),
           .store = store,
           .listing = listing_,
           .copybuffer = copybuffer_} {}

void MainBody::run() {
  support::Runtime& rt = ctx_.rt;
  rt.link_exit([this] { mainexit(); });
  rt.writeln(kBanner);
  rt.writeln();
  ctx_.store.storeconfig(kStoreRecordSize, kStorePageSize, kStorePageSlots);
  if (!ctx_.store.storeok()) {
    ctx_.fatal("!  Problems with heapsize in vellum config", support::kExitHeap, {},
               "too little memory for the work files (run-time error 203)");
  }
  job_.phase = JobPhase::building_request;
  RequestBuilder(ctx_, job_).buildrequest();
  job_.phase = JobPhase::updating;
  // The update pass wrote the listing's end before it kept the new library.
  UpdatePass(ctx_, job_).updatelib();
  rt.end_job(support::kExitDone);
}

JobOutcome MainBody::outcome(std::uint16_t code) const {
  const bool dry_run = ctx_.rt.switches().dry_run;
  return JobOutcome{
      .code = code,
      .kept = job_.phase == JobPhase::ended && !dry_run,
      .dry_run = dry_run,
      .tally = listing_.tally(),
      .not_found = job_.request.mode == UpdateMode::extract ? job_.request.requestcount : 0U,
      .warnings = ctx_.rt.warnings()};
}

void MainBody::mainexit() {
  support::ObjectAccess& access = ctx_.objects;
  store::Store& store = ctx_.store;
  if (job_.phase == JobPhase::updating) {
    // The update pass's files close quietly here, and its new library, incomplete, goes.
    // The object file that request building walks stays open for the report below, which
    // closes and names it.
    if (job_.update.old_file.is_open()) access.close_quietly(job_.update.old_file);
    job_.new_library.discard();
    if (job_.update.obj_file.is_open()) access.close_quietly(job_.update.obj_file);
  }
  if (store.is_open(job_.work.workdata)) {
    // The job is ending through its one report: a failure to close the work files (on the
    // same full disk, say) ends nothing more and says nothing more.
    ctx_.rt.set_quiet(true);
    try {
      store.closerecfile(job_.work.workdata);
      // A job ended (by a signal, say) between the making of the two work files has no
      // index to close: a closed file's record would be reported as no room.
      if (store.is_open(job_.work.workindex)) store.closeindex(job_.work.workindex);
    } catch (const support::JobEnd&) {
    }
    ctx_.rt.set_quiet(false);
  }
  support::reporterror(ctx_.rt, access, support::kMainHeading);
}

}  // namespace tarv
