// The update pass.
#include "main/update_pass.h"

#include "main/request_record.h"
#include "support/exit_codes.h"

namespace tarv {

void UpdatePass::updatelib() {
  opening();
  moduleloop();
  if (ctx_.store.usedrecs(job_.workdata) > 0) appending();
  closing();
}

void UpdatePass::opening() {
  auto& access = ctx_.objects;
  ctx_.store.resetkeypos(job_.workindex);
  const std::string& op = ctx_.params.operation();
  mode_ = op == "insert"   ? UpdateMode::insert
          : op == "delete" ? UpdateMode::remove
                           : UpdateMode::extract;
  access.openinput(job_.oldfile, job_.oldlib);
  buffer_ = &ctx_.takecopybuffer();
  platform::FileStamp stamp = job_.oldfile.stamp();
  access.fileiocheck(job_.oldfile);
  ctx_.listing.headold(mode_, job_.oldlib, stamp);
  // The new library is written beside its target and moved into place when complete.
  access.createbeside(job_.newfile, job_.newlib, job_.inplace, job_.newtemp);
  ctx_.listing.headnew(job_.newlib);
}

bool UpdatePass::matchkey(std::string_view key, std::uint16_t& r) {
  auto& store = ctx_.store;
  store.findkey(job_.workindex, r, key);
  if (!store.storeok()) return false;
  std::string removed(key);
  store.removekey(job_.workindex, r, removed);
  return true;
}

void UpdatePass::moduleloop() {
  auto& rt = ctx_.rt;
  // The modules kept one after the other reach the new library as one run.
  support::RunWriter run(*buffer_, job_.oldfile, job_.newfile);
  support::ModuleCursor cursor(run);
  cursor_ = &cursor;
  for (;;) {
    ctx_.objects.fileiocheck(job_.oldfile);
    cursor.next(olddesc_);
    if (olddesc_.desclength == support::kEndMarker) break;
    support::increment16(rt, i_);
    // A kind-0 entry takes a number but is neither copied nor listed.
    if (olddesc_.kind != support::kSumKind) {
      handlemodule();
    } else {
      cursor.passhead();
    }
    if (mode_ == UpdateMode::extract && job_.requestcount == 0) break;
  }
  run.flush();
  cursor_ = nullptr;
}

void UpdatePass::handlemodule() {
  std::uint16_t r = 0;
  bool matched = matchkey(keyview(namekeyof(support::modulename(olddesc_.name))), r);
  std::uint16_t entry = 0;
  switch (mode_) {
    case UpdateMode::insert:
      if (!(matched && replacement(r))) support::take_module(*cursor_, olddesc_, BodyMove::copy);
      break;
    case UpdateMode::remove:
      if (matchkey(keyview(entrykeyof(i_)), entry)) matched = true;
      support::take_module(*cursor_, olddesc_, matched ? BodyMove::skip : BodyMove::copy);
      if (matched) ctx_.listing.listline(i_, olddesc_, kDeleted);
      break;
    case UpdateMode::extract:
      // requestcount cannot go below 0: request building counted every item it offered to
      // the work index (a duplicate too, which the index refuses), and a match takes out the
      // key it matched, so no key matches twice and there are never more matches than items.
      if (matched) --job_.requestcount;
      if (matchkey(keyview(entrykeyof(i_)), entry)) {
        --job_.requestcount;
        matched = true;
      }
      support::take_module(*cursor_, olddesc_, matched ? BodyMove::copy : BodyMove::skip);
      if (matched) {
        // A module is listed once the new library has been given its bytes.
        cursor_->run().flush();
        ctx_.listing.listline(i_, olddesc_, kExtracted);
      }
      break;
  }
}

void UpdatePass::useobjectfile(const std::string& name) {
  if (name == job_.curobjfile && job_.objfile.isopen()) return;
  auto& access = ctx_.objects;
  if (job_.objfile.isopen()) access.closeobj(job_.objfile);
  access.openinput(job_.objfile, name);
  job_.curobjfile = name;
}

bool UpdatePass::offered(std::uint16_t r) {
  RequestBytes bytes{};
  ctx_.store.readrec(job_.workdata, r, bytes.data());
  const RequestRecord request = decoderequest(bytes.data());
  if (request.freelink != 0) return false;
  useobjectfile(request.objectfile);
  job_.objfile.seek(static_cast<std::uint32_t>(request.modulepos));
  ctx_.objects.fileiocheck(job_.objfile);
  support::inhead(job_.objfile, newdesc_);
  return newdesc_.desclength != support::kEndMarker;
}

bool UpdatePass::replacement(std::uint16_t r) {
  if (!offered(r) || newdesc_.kind != olddesc_.kind) return false;
  cursor_->run().flush();
  support::scan(*buffer_, job_.objfile, job_.newfile, newdesc_, BodyMove::copy);
  support::take_module(*cursor_, olddesc_, BodyMove::skip);
  ctx_.listing.listline(i_, newdesc_, kInserted);
  ctx_.store.freerec(job_.workdata, r);
  return true;
}

void UpdatePass::appending() {
  std::uint16_t last = ctx_.store.reccount(job_.workdata);
  for (std::uint16_t r = 1; r < last; ++r) {
    if (!offered(r)) continue;
    support::increment16(ctx_.rt, i_);
    support::scan(*buffer_, job_.objfile, job_.newfile, newdesc_, BodyMove::copy);
    ctx_.listing.listline(i_, newdesc_, kAppended);
  }
}

void UpdatePass::closing() {
  auto& rt = ctx_.rt;
  auto& access = ctx_.objects;
  auto& store = ctx_.store;
  access.closeobj(job_.oldfile);
  access.writeint(job_.newfile, support::kEndMarker);
  // On the disk, with its final mode and a name, before anything replaces the target.
  access.completebeside(job_.newfile, job_.newtemp);
  access.closeobj(job_.newfile);
  if (job_.objfile.isopen()) access.closeobj(job_.objfile);
  store.closerecfile(job_.workdata);
  store.closeindex(job_.workindex);
  // Moved into place only when nothing can fail any more but the move: a job that ends
  // with a report, a work file's included, leaves whatever had the new library's name.
  access.movein(job_.newfile, job_.newtemp, job_.newlib);
  rt.host().remove(job_.workdataname);
  rt.host().remove(job_.workindexname);
  if (mode_ == UpdateMode::extract && job_.requestcount > 0) {
    rt.writeln("--   end of job.    ( " + std::to_string(job_.requestcount) + " items not found)");
    rt.endjob(support::kExitNotFound);
  }
}

}  // namespace tarv
