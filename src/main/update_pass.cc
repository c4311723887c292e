// The update pass.
#include "main/update_pass.h"

#include "support/exit_codes.h"

namespace tarv {

UpdatePass::UpdatePass(MainBody& body, JobState& job)
    : body_(body), job_(job), listing_(body.listing()) {}

void UpdatePass::updatelib() {
  opening();
  moduleloop();
  if (body_.store().usedrecs(job_.workdata) > 0) appending();
  closing();
}

void UpdatePass::opening() {
  auto& access = body_.support().objects();
  body_.store().resetkeypos(job_.workindex);
  const std::string& op = body_.support().params().operation();
  mode_ = op == "insert"   ? UpdateMode::insert
          : op == "delete" ? UpdateMode::remove
                           : UpdateMode::extract;
  access.openobj(job_.oldfile, job_.oldlib, false);
  job_.oldlibopen = true;
  buffer_ = &body_.takecopybuffer();
  platform::FileStamp stamp = job_.oldfile.stamp();
  access.fileiocheck(job_.oldfile);
  listing_.headold(mode_, job_.oldlib, stamp);
  // The new library is written beside its target and moved into place when complete.
  access.createbeside(job_.newfile, job_.newlib, job_.newtemp);
  job_.newlibopen = true;
  listing_.headnew(job_.newlib);
}

bool UpdatePass::matchkey(const std::string& key, std::uint16_t& r) {
  auto& store = body_.store();
  store.findkey(job_.workindex, r, key);
  if (!store.storeok()) return false;
  std::string removed = key;
  store.removekey(job_.workindex, r, removed);
  return true;
}

void UpdatePass::moduleloop() {
  auto& rt = body_.runtime();
  auto& access = body_.support().objects();
  for (;;) {
    access.fileiocheck(job_.oldfile);
    support::inhead(job_.oldfile, olddesc_);
    if (olddesc_.desclength == support::kEndMarker) return;
    support::increment16(rt, i_);
    // A kind-0 entry takes a number but is neither copied nor listed.
    if (olddesc_.kind != support::kSumKind) handlemodule();
    if (mode_ == UpdateMode::extract && job_.requestcount == 0) return;
  }
}

void UpdatePass::handlemodule() {
  std::uint16_t r = 0;
  bool matched = matchkey(namekey(support::modulename(olddesc_.name)), r);
  std::uint16_t entry = 0;
  switch (mode_) {
    case UpdateMode::insert:
      if (!(matched && replacement(r))) {
        support::scan(*buffer_, job_.oldfile, job_.newfile, olddesc_, true);
      }
      break;
    case UpdateMode::remove:
      if (matchkey(entrykey(i_), entry)) matched = true;
      support::scan(*buffer_, job_.oldfile, job_.newfile, olddesc_, !matched);
      if (matched) listing_.listline(i_, olddesc_, kDeleted);
      break;
    case UpdateMode::extract:
      if (matched) --job_.requestcount;
      if (matchkey(entrykey(i_), entry)) {
        --job_.requestcount;
        matched = true;
      }
      support::scan(*buffer_, job_.oldfile, job_.newfile, olddesc_, matched);
      if (matched) listing_.listline(i_, olddesc_, kExtracted);
      break;
  }
}

void UpdatePass::useobjectfile(const std::string& name) {
  if (name == job_.curobjfile && job_.objfileopen) return;
  auto& access = body_.support().objects();
  if (job_.objfileopen) {
    access.closeobj(job_.objfile);
    job_.objfileopen = false;
  }
  access.openobj(job_.objfile, name, false);
  job_.objfileopen = true;
  job_.curobjfile = name;
}

bool UpdatePass::offered(std::uint16_t r) {
  body_.store().readrec(job_.workdata, r, body_.requestbuffer());
  job_.request = decoderequest(body_.requestbuffer());
  if (job_.request.freelink != 0) return false;
  useobjectfile(job_.request.objectfile);
  job_.objfile.seek(static_cast<std::uint32_t>(job_.request.modulepos));
  body_.support().objects().fileiocheck(job_.objfile);
  support::inhead(job_.objfile, newdesc_);
  return newdesc_.desclength != support::kEndMarker;
}

bool UpdatePass::replacement(std::uint16_t r) {
  if (!offered(r) || newdesc_.kind != olddesc_.kind) return false;
  support::scan(*buffer_, job_.objfile, job_.newfile, newdesc_, true);
  support::scan(*buffer_, job_.oldfile, job_.newfile, olddesc_, false);
  listing_.listline(i_, newdesc_, kInserted);
  body_.store().freerec(job_.workdata, r);
  return true;
}

void UpdatePass::appending() {
  std::uint16_t last = body_.store().reccount(job_.workdata);
  for (std::uint16_t r = 1; r < last; ++r) {
    if (!offered(r)) continue;
    support::increment16(body_.runtime(), i_);
    support::scan(*buffer_, job_.objfile, job_.newfile, newdesc_, true);
    listing_.listline(i_, newdesc_, kAppended);
  }
}

void UpdatePass::closing() {
  auto& rt = body_.runtime();
  auto& access = body_.support().objects();
  auto& store = body_.store();
  access.closeobj(job_.oldfile);
  job_.oldlibopen = false;
  access.writeint(job_.newfile, support::kEndMarker);
  access.closeobj(job_.newfile);
  if (job_.objfileopen) {
    access.closeobj(job_.objfile);
    job_.objfileopen = false;
  }
  store.closerecfile(job_.workdata);
  store.closeindex(job_.workindex);
  job_.workfilesopen = false;
  // Moved into place only when nothing can fail any more but the move: a job that ends
  // with a report, a work file's included, leaves whatever had the new library's name.
  access.movein(job_.newfile, job_.newtemp, job_.newlib);
  job_.newlibopen = false;
  rt.host().remove(job_.workdataname);
  rt.host().remove(job_.workindexname);
  if (mode_ == UpdateMode::extract && job_.requestcount > 0) {
    rt.writeln("--   end of job.    ( " + std::to_string(job_.requestcount) + " items not found)");
    rt.endjob(support::kExitNotFound);
  }
}

}  // namespace tarv
