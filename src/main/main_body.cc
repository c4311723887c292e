// The main program of a job.
#include "main/main_body.h"

#include "main/request_building.h"
#include "main/update_pass.h"
#include "support/error_report.h"
#include "support/exit_codes.h"

namespace tarv {

namespace {
// The keyed store as the job uses it: the largest data record (a request record), the key
// length of the work index, items per index page, page-stack slots, tree height.
constexpr std::uint16_t kStoreRecordSize = kRequestRecordSize;
constexpr std::uint16_t kStoreKeyLength = kWorkKeyLength;
constexpr std::uint16_t kStorePageSize = 26;
constexpr std::uint16_t kStorePageSlots = 28;
constexpr std::uint16_t kStoreHeight = 6;
}  // namespace

MainBody::MainBody(support::Runtime& rt, support::SupportLayer& support, store::Store& store)
    : rt_(rt), support_(support), store_(store), job_(support.objects()), listing_(rt) {}

void MainBody::run() {
  rt_.linkexit([this] { mainexit(); });
  rt_.writeln(kBanner);
  rt_.writeln();
  job_.curobjfile.clear();
  store_.storeconfig(kStoreRecordSize, kStoreKeyLength, kStorePageSize, kStorePageSlots,
                     kStoreHeight);
  if (!store_.storeok()) fatal("!  Problems with heapsize in vellum config", support::kExitHeap);
  RequestBuilder(*this, job_).buildrequest();
  UpdatePass(*this, job_).updatelib();
  rt_.writeln();
  rt_.writeln("--   end of job.");
  rt_.writeln();
  rt_.endjob(support::kExitDone);
}

support::CopyBuffer& MainBody::takecopybuffer() {
  if (!copybuffer_) copybuffer_.emplace(rt_);
  return *copybuffer_;
}

void MainBody::fatal(std::string_view message, std::uint16_t code) {
  rt_.writeln(message.substr(0, 255));
  rt_.endjob(code);
}

void MainBody::mainexit() {
  auto& access = support_.objects();
  if (job_.oldlibopen) access.closequietly(job_.oldfile);
  if (job_.newlibopen) {
    // The new library is incomplete: its file goes, and whatever had its name stays.
    access.closequietly(job_.newfile);
    if (!job_.newtemp.empty()) rt_.host().remove(job_.newtemp);
  }
  if (job_.objfileopen) access.closequietly(job_.objfile);
  if (job_.workfilesopen && store_.isopen(job_.workdata)) {
    // The job is ending through its one report: a failure to close the work files (on the
    // same full disk, say) ends nothing more and says nothing more.
    rt_.setquiet(true);
    try {
      store_.closerecfile(job_.workdata);
      store_.closeindex(job_.workindex);
    } catch (const support::JobEnd&) {
    }
    rt_.setquiet(false);
  }
  support::reporterror(rt_, access, support::kMainHeading);
}

}  // namespace tarv
