// The update pass.
#include "main/update_pass.h"

#include "main/request_record.h"
#include "platform/empty_file.h"
#include "support/exit_codes.h"
#include "support/walk_tail.h"

namespace tarv {

void UpdatePass::updatelib() {
  opening();
  module_loop();
  if (ctx_.store.usedrecs(job_.work.workdata) > 0) appending();
  closing();
}

void UpdatePass::opening() {
  auto& access = ctx_.objects;
  ctx_.store.resetkeypos(job_.work.workindex);
  job_.request.asked_keys.seal();
  if (job_.library.old_missing) {
    access.take_opened(job_.update.old_file, job_.request.oldlib, platform::kOk,
                       std::make_unique<platform::EmptyFile>());
  } else if (job_.library.in_place) {  // the file request building opened and locked
    access.take_opened(job_.update.old_file, job_.request.oldlib, job_.library.lib_code,
                       std::move(job_.library.lib_file));
  } else {
    access.open_input(job_.update.old_file, job_.request.oldlib);
  }
  buffer_ = &ctx_.take_copy_buffer();
  platform::FileStamp stamp = job_.update.old_file.stamp();
  access.fileiocheck(job_.update.old_file);
  ctx_.listing.head_old(job_.request.mode, job_.request.oldlib, stamp);
  // The new library is written beside its target and moved into place when complete.
  job_.new_library.create(job_.request.newlib, job_.library.held_lock());
  ctx_.listing.head_new(job_.request.newlib);
}

bool UpdatePass::match_key(std::string_view key, std::uint16_t& r) {
  // A key never offered to the index can't be found there: the index is not asked.
  if (!job_.request.asked_keys.may_hold(key)) return false;
  auto& store = ctx_.store;
  const std::optional<std::uint16_t> found = store.findkey(job_.work.workindex, key);
  if (!found) return false;
  // Found a moment ago, so it is there; a key that vanished between the two calls would be a
  // store out of order, which ends the job as a value out of range.
  const std::optional<std::uint16_t> removed = store.removekey(job_.work.workindex, *found, key);
  if (!removed) ctx_.rt.run_error(support::kOutOfRange);
  r = *removed;
  return true;
}

void UpdatePass::module_loop() {
  auto& rt = ctx_.rt;
  auto& access = ctx_.objects;
  // The modules kept one after the other reach the new library as one run.
  support::RunWriter run(*buffer_, job_.update.old_file, job_.new_library.file());
  support::ModuleCursor cursor(run);
  // The old library's first modules that are kept lie at the same offsets in the new one.
  run.share_start();
  for (;;) {
    access.fileiocheck(job_.update.old_file);
    cursor.next(old_desc_);
    if (old_desc_.desclength == support::kEndMarker) {
      run.flush();
      walk_end();
      break;
    }
    support::increment16(rt, i_, {job_.request.newlib, kLibraryFull});
    // A kind-0 entry takes a number but is neither copied nor listed.
    if (old_desc_.kind != support::kSumKind) {
      handle_module(cursor);
    } else {
      cursor.pass_head();
    }
    if (job_.request.mode == UpdateMode::extract && job_.request.requestcount == 0) break;
  }
  run.flush();
}

void UpdatePass::walk_end() {
  auto& rt = ctx_.rt;
  const support::WalkTail tail = support::walk_tail(job_.update.old_file);
  if (tail.left == 0 || tail.padding) return;
  const std::string& name = job_.update.old_file.name();
  const std::string what = "walk ended at offset " + std::to_string(tail.offset) +
                           " at length word " + std::to_string(tail.word) + "; " +
                           std::to_string(tail.left) + " bytes after it not copied";
  rt.diagnose(name, what);
  rt.record_warning(name, what);
  // Replacing the library would lose them for good; a new library under another name may
  // still be written, the old one stays.
  if (!job_.library.in_place || !tail.module_follows) return;
  rt.writeln("*** Module after the end at offset " + std::to_string(tail.offset) + " in " +
             rt.shown(name) + ": library left as it is");
  rt.diagnose(name, "a module after the walk's end at offset " + std::to_string(tail.offset) +
                        ": not updated in place, left as it is");
  rt.end_job(support::kExitBadSizes);
}

void UpdatePass::handle_module(support::ModuleCursor& cursor) {
  std::uint16_t r = 0;
  const ModuleMatch match = match_module(r);
  if (job_.request.mode == UpdateMode::extract) {
    // requestcount cannot go below 0: request building counted every item it offered to
    // the work index (a duplicate too, which the index refuses), and a match takes out the
    // key it matched, so no key matches twice and there are never more matches than items.
    if (match.by_name) --job_.request.requestcount;
    if (match.by_entry) --job_.request.requestcount;
  }
  act_on_module(cursor, decide_module(job_.request.mode, match), r);
}

ModuleMatch UpdatePass::match_module(std::uint16_t& r) {
  ModuleMatch match;
  match.by_name = match_key(key_view(name_key_of(support::modulename(old_desc_.name))), r);
  if (job_.request.mode == UpdateMode::insert) {
    match.offer_fits = match.by_name && offered(r) && new_desc_.kind == old_desc_.kind;
  } else if (job_.request.entry_keys) {
    std::uint16_t entry = 0;
    match.by_entry = match_key(key_view(entry_key_of(i_)), entry);
  }
  return match;
}

void UpdatePass::act_on_module(support::ModuleCursor& cursor, ModuleAction action,
                               std::uint16_t r) {
  switch (action) {
    case ModuleAction::keep:
      support::take_module(cursor, old_desc_, BodyMove::copy);
      break;
    case ModuleAction::pass:
      support::take_module(cursor, old_desc_, BodyMove::skip);
      break;
    case ModuleAction::drop:
      support::take_module(cursor, old_desc_, BodyMove::skip);
      ctx_.listing.listline(i_, old_desc_, kDeleted);
      break;
    case ModuleAction::replace:
      replacement(cursor, r);
      break;
    case ModuleAction::extract:
      support::take_module(cursor, old_desc_, BodyMove::copy);
      // A module is listed once the new library has been given its bytes.
      cursor.run().flush();
      ctx_.listing.listline(i_, old_desc_, kExtracted);
      break;
  }
}

void UpdatePass::use_object_file(const std::string& name) {
  if (name == job_.update.curobjfile && job_.update.obj_file.is_open()) return;
  auto& access = ctx_.objects;
  if (job_.update.obj_file.is_open()) access.closeobj(job_.update.obj_file);
  access.open_input(job_.update.obj_file, name);
  job_.update.curobjfile = name;
}

bool UpdatePass::offered(std::uint16_t r) {
  RequestBytes bytes{};
  ctx_.store.readrec(job_.work.workdata, r, bytes.data());
  const RequestRecord request = decode_request(bytes.data());
  if (request.freelink != 0) return false;
  support::check_index(ctx_.rt, request.object_number, 1,
                       static_cast<std::int64_t>(job_.request.object_names.size()));
  use_object_file(job_.request.object_names[request.object_number - 1]);
  job_.update.obj_file.seek(static_cast<std::uint32_t>(request.modulepos));
  ctx_.objects.fileiocheck(job_.update.obj_file);
  support::inhead(job_.update.obj_file, new_desc_);
  return new_desc_.desclength != support::kEndMarker;
}

void UpdatePass::replacement(support::ModuleCursor& cursor, std::uint16_t r) {
  cursor.run().flush();
  support::scan(*buffer_, job_.update.obj_file, job_.new_library.file(), new_desc_, BodyMove::copy);
  support::take_module(cursor, old_desc_, BodyMove::skip);
  ctx_.listing.listline(i_, new_desc_, kInserted, job_.update.curobjfile);
  ctx_.store.freerec(job_.work.workdata, r);
}

void UpdatePass::appending() {
  std::uint16_t last = ctx_.store.reccount(job_.work.workdata);
  for (std::uint16_t r = 1; r < last; ++r) {
    if (!offered(r)) continue;
    support::increment16(ctx_.rt, i_, {job_.request.newlib, kLibraryFull});
    support::scan(*buffer_, job_.update.obj_file, job_.new_library.file(), new_desc_,
                  BodyMove::copy);
    ctx_.listing.listline(i_, new_desc_, kAppended, job_.update.curobjfile);
  }
}

void UpdatePass::closing() {
  auto& rt = ctx_.rt;
  auto& access = ctx_.objects;
  auto& store = ctx_.store;
  access.closeobj(job_.update.old_file);
  access.writeint(job_.new_library.file(), support::kEndMarker);
  // On the disk before anything replaces the target. A dry run is the real job up to the
  // commit: its new library, a file without a name on the target's file system, is synced
  // too and meets the same failures with the same reports; it never gets a name, so the
  // directory does not change even for a moment.
  const bool dry_run = rt.switches().dry_run;
  job_.new_library.complete();
  if (job_.update.obj_file.is_open()) access.closeobj(job_.update.obj_file);
  store.closerecfile(job_.work.workdata);
  const std::vector<std::string> items_missing = items_left();
  store.closeindex(job_.work.workindex);
  // The whole listing, its end line included, is out before the new library is kept: a
  // standard output that fails ends the job with the target as it was, and a job that
  // commits has said all it had to say.
  const bool not_found = job_.request.mode == UpdateMode::extract && job_.request.requestcount > 0;
  if (not_found) {
    rt.writeln("--   end of job.    ( " + std::to_string(job_.request.requestcount) +
               " items not found)");
    for (const std::string& item : items_missing) {
      rt.diagnose(job_.request.oldlib, "not found: " + item);
      ctx_.listing.not_found(job_.request.oldlib, item);
    }
    // An item named twice counts twice but leaves one key: the count alone says it.
    if (items_missing.empty()) {
      rt.diagnose(job_.request.oldlib,
                  std::to_string(job_.request.requestcount) + " items not found");
    }
  } else {
    rt.writeln();
    rt.writeln("--   end of job.");
    rt.writeln();
  }
  // Moved into place only when nothing can fail any more but the move: a job that ends
  // with a report, a work file's included, leaves whatever had the new library's name. A
  // dry run discards it instead: nothing on disk changes.
  if (dry_run) {
    job_.new_library.discard();
    // The listing is the real job's: what tells a dry run's log from a real one's.
    rt.diagnose(job_.request.newlib, "dry run: not written");
  } else {
    job_.new_library.keep();
  }
  job_.phase = JobPhase::ended;
  if (not_found) rt.end_job(support::kExitNotFound);
}

std::vector<std::string> UpdatePass::items_left() {
  std::vector<std::string> items;
  if (job_.request.mode != UpdateMode::extract || job_.request.requestcount == 0) return items;
  // Every key left in the work index is an item that no module matched; its record number
  // is the item's number among the parameters.
  auto& store = ctx_.store;
  store.resetkeypos(job_.work.workindex);
  std::uint16_t item = 0;
  std::string key;
  while (store.nextkey(job_.work.workindex, item, key))
    items.push_back(ctx_.params.paramitem(item));
  return items;
}

}  // namespace tarv
