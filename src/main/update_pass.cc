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
  access.openinput(job_.oldfile, job_.oldlib);
  buffer_ = &ctx_.takecopybuffer();
  platform::FileStamp stamp = job_.oldfile.stamp();
  access.fileiocheck(job_.oldfile);
  ctx_.listing.headold(job_.mode, job_.oldlib, stamp);
  // The new library is written beside its target and moved into place when complete.
  job_.newlibrary.create(job_.newlib, job_.inplace);
  ctx_.listing.headnew(job_.newlib);
}

bool UpdatePass::matchkey(std::string_view key, std::uint16_t& r) {
  auto& store = ctx_.store;
  const std::optional<std::uint16_t> found = store.findkey(job_.workindex, key);
  if (!found) return false;
  r = store.removekey(job_.workindex, *found, key).value();  // found, so it is there
  return true;
}

void UpdatePass::moduleloop() {
  auto& rt = ctx_.rt;
  auto& access = ctx_.objects;
  // The modules kept one after the other reach the new library as one run.
  support::RunWriter run(*buffer_, job_.oldfile, job_.newlibrary.file());
  support::ModuleCursor cursor(run);
  for (;;) {
    access.fileiocheck(job_.oldfile);
    cursor.next(olddesc_);
    if (olddesc_.desclength == support::kEndMarker) break;
    support::increment16(rt, i_);
    // A kind-0 entry takes a number but is neither copied nor listed.
    if (olddesc_.kind != support::kSumKind) {
      handlemodule(cursor);
    } else {
      cursor.passhead();
    }
    if (job_.mode == UpdateMode::extract && job_.requestcount == 0) break;
  }
  run.flush();
}

void UpdatePass::handlemodule(support::ModuleCursor& cursor) {
  std::uint16_t r = 0;
  const ModuleMatch match = matchmodule(r);
  if (job_.mode == UpdateMode::extract) {
    // requestcount cannot go below 0: request building counted every item it offered to
    // the work index (a duplicate too, which the index refuses), and a match takes out the
    // key it matched, so no key matches twice and there are never more matches than items.
    if (match.byname) --job_.requestcount;
    if (match.byentry) --job_.requestcount;
  }
  actonmodule(cursor, decide_module(job_.mode, match), r);
}

ModuleMatch UpdatePass::matchmodule(std::uint16_t& r) {
  ModuleMatch match;
  match.byname = matchkey(keyview(namekeyof(support::modulename(olddesc_.name))), r);
  if (job_.mode == UpdateMode::insert) {
    match.offerfits = match.byname && offered(r) && newdesc_.kind == olddesc_.kind;
  } else {
    std::uint16_t entry = 0;
    match.byentry = matchkey(keyview(entrykeyof(i_)), entry);
  }
  return match;
}

void UpdatePass::actonmodule(support::ModuleCursor& cursor, ModuleAction action, std::uint16_t r) {
  switch (action) {
    case ModuleAction::keep:
      support::take_module(cursor, olddesc_, BodyMove::copy);
      break;
    case ModuleAction::pass:
      support::take_module(cursor, olddesc_, BodyMove::skip);
      break;
    case ModuleAction::drop:
      support::take_module(cursor, olddesc_, BodyMove::skip);
      ctx_.listing.listline(i_, olddesc_, kDeleted);
      break;
    case ModuleAction::replace:
      replacement(cursor, r);
      break;
    case ModuleAction::extract:
      support::take_module(cursor, olddesc_, BodyMove::copy);
      // A module is listed once the new library has been given its bytes.
      cursor.run().flush();
      ctx_.listing.listline(i_, olddesc_, kExtracted);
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

void UpdatePass::replacement(support::ModuleCursor& cursor, std::uint16_t r) {
  cursor.run().flush();
  support::scan(*buffer_, job_.objfile, job_.newlibrary.file(), newdesc_, BodyMove::copy);
  support::take_module(cursor, olddesc_, BodyMove::skip);
  ctx_.listing.listline(i_, newdesc_, kInserted);
  ctx_.store.freerec(job_.workdata, r);
}

void UpdatePass::appending() {
  std::uint16_t last = ctx_.store.reccount(job_.workdata);
  for (std::uint16_t r = 1; r < last; ++r) {
    if (!offered(r)) continue;
    support::increment16(ctx_.rt, i_);
    support::scan(*buffer_, job_.objfile, job_.newlibrary.file(), newdesc_, BodyMove::copy);
    ctx_.listing.listline(i_, newdesc_, kAppended);
  }
}

void UpdatePass::closing() {
  auto& rt = ctx_.rt;
  auto& access = ctx_.objects;
  auto& store = ctx_.store;
  access.closeobj(job_.oldfile);
  access.writeint(job_.newlibrary.file(), support::kEndMarker);
  // On the disk, with its final mode and a name, and closed, before anything replaces the
  // target.
  job_.newlibrary.complete();
  if (job_.objfile.isopen()) access.closeobj(job_.objfile);
  store.closerecfile(job_.workdata);
  store.closeindex(job_.workindex);
  // Moved into place only when nothing can fail any more but the move: a job that ends
  // with a report, a work file's included, leaves whatever had the new library's name.
  job_.newlibrary.keep();
  job_.phase = JobPhase::ended;
  if (job_.mode == UpdateMode::extract && job_.requestcount > 0) {
    rt.writeln("--   end of job.    ( " + std::to_string(job_.requestcount) + " items not found)");
    rt.endjob(support::kExitNotFound);
  }
}

}  // namespace tarv
