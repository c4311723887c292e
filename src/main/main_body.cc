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
  rt.linkexit([this] { mainexit(); });
  rt.writeln(kBanner);
  rt.writeln();
  job_.curobjfile.clear();
  ctx_.store.storeconfig(kStoreRecordSize, kStorePageSize, kStorePageSlots);
  if (!ctx_.store.storeok()) {
    ctx_.fatal("!  Problems with heapsize in vellum config", support::kExitHeap);
  }
  RequestBuilder(ctx_, job_).buildrequest();
  UpdatePass(ctx_, job_).updatelib();
  rt.writeln();
  rt.writeln("--   end of job.");
  rt.writeln();
  rt.endjob(support::kExitDone);
}

void MainBody::mainexit() {
  support::ObjectAccess& access = ctx_.objects;
  store::Store& store = ctx_.store;
  if (job_.oldfile.isopen()) access.closequietly(job_.oldfile);
  // The new library is incomplete: its file goes (an unnamed one with its descriptor), and
  // whatever had its name stays.
  if (job_.newfile.isopen()) access.closequietly(job_.newfile);
  if (!job_.newtemp.empty()) ctx_.rt.host().remove(job_.newtemp);
  // The update pass's object file closes quietly here. The one that request building walks
  // stays open for the report below, which closes and names it.
  if (!job_.curobjfile.empty() && job_.objfile.isopen()) access.closequietly(job_.objfile);
  if (store.isopen(job_.workdata)) {
    // The job is ending through its one report: a failure to close the work files (on the
    // same full disk, say) ends nothing more and says nothing more.
    ctx_.rt.setquiet(true);
    try {
      store.closerecfile(job_.workdata);
      store.closeindex(job_.workindex);
    } catch (const support::JobEnd&) {
    }
    ctx_.rt.setquiet(false);
  }
  support::reporterror(ctx_.rt, access, support::kMainHeading);
}

}  // namespace tarv
