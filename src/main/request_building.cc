// Request building: settles the libraries, checks the operation and fills the work files.
#include "main/request_building.h"

#include <array>
#include <cstring>
#include <optional>

#include "main/request_record.h"
#include "platform/file_names.h"
#include "support/copy_skip.h"
#include "support/exit_codes.h"
#include "support/module_format.h"
#include "support/module_walk.h"

namespace tarv {

namespace {

constexpr std::uint16_t kFirstKind = 1;
constexpr std::uint16_t kLastKind = 6;
constexpr std::uint16_t kCountWarning = 12000;

constexpr std::array<std::string_view, 17> kHelpText = {
    "Help information for TARV :",
    "The program updates a KT7740 object library.",
    "",
    "Call syntax:",
    "TARV /INSERT =<newlib>-<workdirectory> <objectlist> LIB-<oldlib>",
    "TARV /DELETE =<newlib>-<workdirectory> <entrylist> LIB-<oldlib>",
    "TARV /EXTRACT =<newlib>-<workdirectory> <entrylist> LIB-<oldlib>",
    "         -<workdirectory>    is only needed if not current directory",
    "         <newlib>,<oldlib>:     name of library files",
    "         <objectlist>           list of names of files with objectcode",
    "         PARAMIN-<filepath>     name of file with parameters",
    "         SOURCEPATH-<dirpath>   directory path for parameter reading",
    "",  // the default extension line, built in show_help
    "         <entrylist>:           list of <entry>",
    "         <entry>:               ENTRY-<entrynumber> or <name of module>",
    "  ",
    "",
};
constexpr std::size_t kExtensionLine = 12;

// The operation as the parameters name it; none for anything else.
std::optional<UpdateMode> parse_operation(std::string_view op) {
  if (op == "insert") return UpdateMode::insert;
  if (op == "delete") return UpdateMode::remove;
  if (op == "extract") return UpdateMode::extract;
  return std::nullopt;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

void RequestBuilder::buildrequest() {
  auto& params = ctx_.params;
  if (params.help_asked()) show_help();

  req_.oldlib = "OLDLIB";
  for (std::uint16_t i : params.numbers()) {
    std::string item = params.paramitem(i);
    if (item.starts_with("lib-")) req_.oldlib = item.substr(4);
  }
  req_.oldlib = complete_name(req_.oldlib, /*existence_test=*/true);
  check_old_lib();

  req_.newlib = params.newlibname().empty() ? std::string("LIB") : params.newlibname();
  req_.newlib = complete_name(req_.newlib, /*existence_test=*/false);

  const std::optional<UpdateMode> mode = parse_operation(params.operation());
  if (!mode) {
    ctx_.fatal("*** Parameter /INSERT or /DELETE or /EXTRACT must be specified.",
               support::kExitNoOperation, {},
               params.operation().empty() ? "no operation: give /INSERT, /DELETE or /EXTRACT"
                                          : "unknown operation /" + params.operation() +
                                                ": give /INSERT, /DELETE or /EXTRACT");
  }
  req_.mode = *mode;

  settle_work_files();
  // Libraries and object files are files: a pipe or a device is refused before anything is
  // created, rather than read as an empty library or replaced by a file.
  for (const std::string& name : req_.object_names) refuse_unless_file(name, /*target=*/false);
  refuse_unless_file(req_.oldlib, /*target=*/false);
  refuse_unless_file(req_.newlib, /*target=*/true);
  auto& host = ctx_.rt.host();
  // One name for both is an update in place whatever another job renames over it meanwhile
  // (the two identities, taken one after the other, may then differ); two names of one file
  // are one too.
  // A library taken as empty is no file to update in place or to lock: the new library is
  // a new file.
  lib_.in_place = !lib_.old_missing &&
                  (host.full_path(req_.oldlib) == host.full_path(req_.newlib) ||
                   platform::same_file(host.identify(req_.oldlib), host.identify(req_.newlib)));

  create_work_files();
  if (lib_.in_place) {
    lock_old_lib();
  } else if (old_lib_behind_link_) {
    report_old_lib_unreadable();
  }
  if (req_.mode == UpdateMode::insert) {
    scan_objects();
  } else {
    list_entries();
  }
}

void RequestBuilder::show_help() {
  auto& rt = ctx_.rt;
  for (std::size_t line = 0; line < kHelpText.size(); ++line) {
    if (line == kExtensionLine) {
      rt.writeln(std::string(17, ' ') + "Default extension is  \"" +
                 std::string(kDefaultExtension) + "\"  ");
    } else {
      rt.writeln(kHelpText[line]);
    }
  }
  ctx_.fatal("! Specify parameters", support::kExitHelp, {},
             "specify parameters (tarv --help shows the usage)");
}

void RequestBuilder::check_old_lib() {
  auto& access = ctx_.objects;
  if (access.fileexists(req_.oldlib)) {
    if (access.lastiocode() == platform::kOk) return;
    // Reached through another user's link in a shared directory, which the host refuses to
    // follow where its rule for such directories is on: a job in place refuses that link
    // with its own message (lock_old_lib), as it does where the host would follow it; any
    // other job gets the report of the refused open once it is known not to be in place.
    if (access.lastiocode() == platform::kAccessDenied &&
        ctx_.rt.host().link_refused(req_.oldlib)) {
      old_lib_behind_link_ = true;
      return;
    }
    report_old_lib_unreadable();
    return;
  }
  auto& host = ctx_.rt.host();
  // --create: a library that is plainly not there, under the name given nor with the
  // default extension (no entry at all, not a link that leads nowhere), is taken as an
  // empty one under the name the new library of that name gets.
  const std::string completed = with_extension(req_.oldlib);
  if (ctx_.rt.switches().create && access.lastiocode() == platform::kFileNotFound &&
      host.absent(req_.oldlib) && host.absent(completed)) {
    req_.oldlib = completed;
    lib_.old_missing = true;
    return;
  }
  // The listing's words stay those of a missing file; standard error says what is there,
  // under the name given or the one with the default extension.
  std::string there = req_.oldlib;
  platform::FileKind kind = host.file_kind(there);
  if (kind == platform::FileKind::missing) {
    there = completed;
    kind = host.file_kind(there);
  }
  const std::string message = "*** File does not exists: " + req_.oldlib;
  if (kind == platform::FileKind::directory) {
    ctx_.fatal(message, support::kExitMissingFile, there, "is a directory");
  }
  if (kind == platform::FileKind::oversized) {
    ctx_.fatal(message, support::kExitMissingFile, there, "larger than 4 GiB");
  }
  ctx_.fatal(message, support::kExitMissingFile, req_.oldlib,
             "cannot open the old library: " + ctx_.rt.host().failure_words(access.lastiocode()));
}

void RequestBuilder::report_old_lib_unreadable() {
  // There, but it may not be read, or its links lead on further than the host follows: the
  // report of the failed open says so and ends the job with its code. Readable by now, it is
  // read later as any library.
  auto& access = ctx_.objects;
  access.open_input(job_.update.old_file, req_.oldlib);
  access.close_quietly(job_.update.old_file);
}

std::string RequestBuilder::with_extension(std::string_view name) {
  std::string dir, base, ext;
  platform::split_name(name, dir, base, ext);
  return ext.empty() ? std::string(name) + std::string(kDefaultExtension) : std::string(name);
}

std::string RequestBuilder::complete_name(std::string_view name, bool existence_test) {
  std::string completed = with_extension(name);
  if (completed.size() == name.size()) return completed;  // it has an extension of its own
  if (existence_test && !ctx_.objects.fileexists(completed)) return std::string(name);
  return completed;
}

void RequestBuilder::settle_work_files() {
  const std::string& workdir = ctx_.params.workdir();
  job_.work.work_data_name = workdir + std::string(kWorkDataName);
  job_.work.work_index_name = workdir + std::string(kWorkIndexName);
  if (req_.mode == UpdateMode::insert) {
    for (std::uint16_t i : ctx_.params.numbers()) {
      std::string item = ctx_.params.paramitem(i);
      if (contains(item, "lib-")) continue;
      req_.object_names.push_back(complete_name(item, /*existence_test=*/true));
    }
  }
}

void RequestBuilder::refuse_unless_file(const std::string& name, bool target) {
  platform::FileKind kind = ctx_.rt.host().file_kind(name);
  if (kind != platform::FileKind::other) return;  // a directory is refused when opened
  ctx_.fatal("*** Not a regular file: " + name,
             target ? support::kExitTargetNotFile : support::kExitInputNotFile, name,
             "not a regular file");
}

namespace {

// The holder of a lock as the diagnostics name it.
std::string holder_words(const platform::LockHolder& holder) {
  std::string words = holder.reader ? "a read lock of " : "";
  if (holder.pid <= 0) return words + "a process the host does not name";
  words += "process " + std::to_string(holder.pid);
  if (!holder.user.empty()) words += " of user " + holder.user;
  return words;
}

std::string seconds_words(unsigned seconds) {
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

void RequestBuilder::lock_old_lib() {
  auto& rt = ctx_.rt;
  platform::Host& host = rt.host();
  const std::optional<unsigned> wait = rt.switches().wait_seconds;
  lib_.lib_code = host.lock_file(req_.oldlib, 0, lib_.lib_lock, lib_.lib_file);
  if (lib_.lib_code == platform::kLockHeld && wait != 0u) {
    // Another job updates this library in place: its update is read once it is done.
    rt.writeln("--   library " + req_.oldlib + " in use by another job: waiting");
    rt.diagnose(req_.oldlib, "in use by " + holder_words(host.lock_holder()) + ": waiting" +
                                 (wait ? " up to " + seconds_words(*wait) : std::string()));
    rt.flush();
    lib_.lib_code = host.lock_file(req_.oldlib, wait, lib_.lib_lock, lib_.lib_file);
    rt.checkpoint();  // a signal that ended the wait ends the job
  }
  if (lib_.lib_code == platform::kLockHeld) {
    ctx_.fatal("*** Library in use by another job: " + req_.oldlib, support::kExitInUse,
               req_.oldlib,
               "in use by " + holder_words(host.lock_holder()) + ": " +
                   (wait.value_or(0) == 0 ? "not waited for"
                                          : "gave up after " + seconds_words(wait.value_or(0))));
  }
  if (lib_.lib_code == platform::kLinkRefused) {
    // Anyone may plant a link in a shared directory: what it leads to is not the user's to
    // replace.
    ctx_.fatal("*** Library is a link of another user in a shared directory: " + req_.oldlib,
               support::kExitLinkRefused, req_.oldlib,
               "symbolic link of another user in a shared sticky directory: not followed");
  }
  // Any other failure is reported by the opening of the library.
}

void RequestBuilder::create_work_files() {
  auto& store = ctx_.store;
  // Without names in the work directory: no other job's work files, and nothing another
  // user put there, can meet them, and nothing of them is left however the job ends.
  if (!store.createrecfile(job_.work.workdata, job_.work.work_data_name, kRequestRecordSize,
                           store::FileNaming::unnamed)) {
    refuse_work_file(job_.work.work_data_name, store.iostatus());
  }
  if (!store.createindex(job_.work.workindex, job_.work.work_index_name, kWorkKeyLength,
                         /*allowdups=*/false, store::FileNaming::unnamed)) {
    const std::uint16_t code = store.iostatus();  // before the close sets its own
    store.closerecfile(job_.work.workdata);
    refuse_work_file(job_.work.work_index_name, code);
  }
  req_.requestcount = 0;
}

void RequestBuilder::refuse_work_file(const std::string& name, std::uint16_t code) {
  const std::string message = "*** Work file can not be created (access denied): " + name;
  // A directory that refused it is named first, in the host's words for what it refused, as
  // the new library's directory is before that library's report.
  if (const platform::DirectoryFailure refused = ctx_.rt.host().directory_failure();
      refused.error != 0) {
    ctx_.rt.diagnose(refused.path, std::strerror(refused.error));
  }
  ctx_.fatal(message, support::kExitWorkFile, name,
             "cannot create the work file: " + ctx_.rt.host().failure_words(code));
}

void RequestBuilder::scan_objects() {
  // A request names its object file by its number in the job's table of names.
  for (std::size_t n = 0; n < req_.object_names.size(); ++n) {
    scan_object(static_cast<std::uint16_t>(n + 1));
  }
}

namespace {

// Skipping the body of a module of an object file: the pages and what follows them must lie
// within the file. A count of externals or links above 12000 is told, then walked.
class ObjectBodyVisitor final : public support::BodyVisitor {
 public:
  // `body_start` is where the descriptor, by its length, ends; `module` names the module and
  // where it starts, for the diagnostics.
  ObjectBodyVisitor(support::Runtime& rt, support::ObjectFile& file, std::uint32_t body_start,
                    support::ModuleAt module)
      : rt_(rt), file_(file), body_start_(body_start), module_(module) {}

  bool bytes(const support::BodyStep& step, std::int64_t count) override {
    if (step.part == support::BodyPart::rest_of_head) {
      file_.seek(body_start_);
      file_.access().fileiocheck(file_);
    } else {
      support::skipbytes(file_, count, module_);
    }
    return true;
  }
  bool count(const support::BodyStep& step, std::uint16_t& entries) override {
    file_.access().readint(file_, entries);
    if (entries <= kCountWarning) return true;
    if (step.part == support::BodyPart::externalcount) {
      rt_.writeln("*** too many externals  : " + std::to_string(entries));
      rt_.warn(file_.name(),
               support::module_words(module_) + ": too many externals: " + std::to_string(entries));
    } else if (step.part == support::BodyPart::linkcount) {
      rt_.writeln("*** too many links : " + std::to_string(entries));
      rt_.warn(file_.name(),
               support::module_words(module_) + ": too many links: " + std::to_string(entries));
    }
    return true;
  }

 private:
  support::Runtime& rt_;
  support::ObjectFile& file_;
  std::uint32_t body_start_;
  support::ModuleAt module_;
};

}  // namespace

void RequestBuilder::scan_object(std::uint16_t number) {
  const std::string& name = req_.object_names[number - 1];
  auto& rt = ctx_.rt;
  auto& access = ctx_.objects;
  auto& store = ctx_.store;
  // The job's object file, not a local one: it is in the table of open files until it is
  // closed, and a run-time error report at the end of the job closes and names it.
  support::ObjectFile& file = job_.update.obj_file;
  access.open_input(file, name);
  support::ModuleDescriptor desc;
  for (;;) {
    std::uint32_t p = file.position();
    access.fileiocheck(file);
    support::inhead(file, desc);
    if (desc.desclength == support::kEndMarker) break;
    support::check_module(file, desc, p);
    if (desc.kind >= kFirstKind && desc.kind <= kLastKind) {
      RequestRecord record{0, number, static_cast<std::int32_t>(p)};
      RequestBytes bytes = encode_request(record);
      std::uint16_t r = 0;
      store.storerec(job_.work.workdata, r, bytes.data());
      std::string key = name_key(support::modulename(desc.name));
      req_.asked_keys.add(key);
      if (!store.addkey(job_.work.workindex, r, key)) {
        rt.writeln("!   Duplicate entry name: " + rt.shown(key));
        rt.warn(name, "duplicate entry name: " + std::string(support::modulename(desc.name)) +
                          " (module at offset " + std::to_string(p) + ")");
      }
    }
    const std::string module_name(support::modulename(desc.name));
    ObjectBodyVisitor visitor(rt, file, p + desc.desclength, {module_name, p});
    support::walk_body(desc, visitor);
  }
  access.closeobj(file);
}

void RequestBuilder::list_entries() {
  auto& rt = ctx_.rt;
  auto& params = ctx_.params;
  auto& store = ctx_.store;
  for (std::uint16_t i : params.numbers()) {
    std::string key = params.paramitem(i).substr(0, kWorkKeyLength);
    if (contains(key, "lib-")) continue;
    if (contains(key, "entry-")) {
      // The number is read from the seventh character of the (cut) item on.
      key = entrykey(entrynumber(key.size() > 6 ? std::string_view(key).substr(6) : ""));
    } else {
      key = name_key(key);
    }
    req_.asked_keys.add(key);
    const bool added = store.addkey(job_.work.workindex, i, key);
    if (key.starts_with(kEntryKeyMark)) req_.entry_keys = true;
    support::increment16(rt, req_.requestcount);
    if (!added) {
      rt.writeln("*   Duplicate entry name: " + rt.shown(key));
      rt.warn(req_.oldlib, "entry named twice: " + params.paramitem(i));
    }
  }
}

}  // namespace tarv
