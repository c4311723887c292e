// tarvdump's run: the files found as tarv finds a library, standard input copied as far as
// the walk reads it, each file walked and its ending told, the exit code.
#include "dump/tarvdump_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "dump/input_reader.h"
#include "dump/module_dump.h"
#include "platform/file_names.h"
#include "platform/name_resolver.h"
#include "support/descriptor_words.h"
#include "support/module_layout.h"
#include "support/version.h"

namespace tarv::dump {

namespace support = tarv::support;
namespace platform = tarv::platform;

namespace {

// The name that stands for standard input.
constexpr std::string_view kStandardInput = "-";

// The host path of a name given as tarv takes one: ".P22" added to a name without an
// extension when that file exists, letter case found by the host's name resolution (the
// name as given when it exists as spelled).
platform::HostName find_file(const std::string& name) {
  std::string dir, base, ext;
  platform::split_name(name, dir, base, ext);
  if (ext.empty()) {
    platform::HostName completed =
        platform::resolve_name(dir + base + std::string(support::kDefaultExtension));
    std::error_code ignored;
    if (completed.error == 0 && std::filesystem::is_regular_file(completed.path, ignored)) {
      return completed;
    }
  }
  return platform::resolve_name(name);
}

// A named file opened for reading, without blocking and only when it is a regular file: a
// FIFO that nobody writes would hold the open for ever, and a device or a directory holds no
// library. -1 with what stood in the way in `why`. (O_NONBLOCK does not change how a regular
// file reads.)
int open_regular(const std::string& name, std::uint64_t& size, std::string& why) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0) {
    why = std::strerror(errno);
  } else if (S_ISDIR(status.st_mode)) {
    why = std::strerror(EISDIR);
  } else if (!S_ISREG(status.st_mode)) {
    why = "not a regular file";
  } else {
    size = static_cast<std::uint64_t>(status.st_size);
    return fd;
  }
  if (fd >= 0) ::close(fd);
  return -1;
}

// Every complaint about a module reads "FILE: WHAT module at offset N: DETAIL".
std::string complaint_text(const std::string& file, const Complaint& c) {
  return file + ": " + c.what + " module at offset " + std::to_string(c.offset) + ": " + c.detail;
}

// The file whose walk is under way: a named file, or the copy of standard input.
struct OpenInput {
  int fd = -1;
  std::FILE* copy = nullptr;  // standard input's copy, which owns fd
  std::uint64_t size = 0;
  std::uint64_t stored = 0;  // the bytes in the file: all but the uncopied rest of a feed
  ~OpenInput() {
    if (copy != nullptr) {
      std::fclose(copy);
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
};

// Standard input, read as far as the walk reads it (into an unnamed temporary file, from
// which a digest or -p reads a module again) and counted to its end without being kept: a
// walk that ends at its first word copies two bytes of /dev/zero. An input larger than a
// library may be is refused. False with the complaint in `why`.
bool open_input(const DumpOptions& options, const DumpStreams& streams, OpenInput& input,
                std::string& why) {
  input.copy = std::tmpfile();
  if (input.copy == nullptr) {
    why = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  input.fd = ::fileno(input.copy);
  InputReader feed(input.fd, streams.in);
  FileShowing measuring{.file = std::string(kStandardInput), .measure = true};
  ModuleDump(feed, options, measuring, streams).walk();
  feed.drain();
  if (feed.error() != 0) {
    why = std::string("cannot be read: ") + std::strerror(feed.error());
    return false;
  }
  if (feed.too_large()) {
    why = "larger than 4 GiB";
    return false;
  }
  input.size = feed.size();
  input.stored = feed.copied();
  return true;
}

// Dumps one file; returns its exit code.
int dump_file(const std::string& given, const DumpOptions& options, const DumpStreams& streams,
              bool filenames) {
  const bool standard_input = given == kStandardInput;
  OpenInput input;
  std::string name = given;
  std::string why;
  if (standard_input) {
    open_input(options, streams, input, why);
  } else {
    platform::HostName found = find_file(given);
    if (found.error != 0) {
      why = std::string("cannot be opened: ") + std::strerror(found.error);
    } else {
      name = found.path;
      input.fd = open_regular(name, input.size, why);
      input.stored = input.size;
      if (input.fd < 0) why = "cannot be opened: " + why;
    }
  }
  if (!why.empty()) {
    complain(streams, given + ": " + why);
    return kExitUnreadable;
  }
  InputReader reader(input.fd, input.size, input.stored);
  if (options.format == Format::listing) {
    std::fprintf(streams.out, "%s: %s, %" PRIu64 " bytes\n", support::visible_name(name).c_str(),
                 options.object_rules ? "object file" : "library", input.size);
    // The digest column holds 64 hex digits.
    const std::string digest = options.digest ? "  sha256" + std::string(64 - 6, ' ') : "";
    std::fprintf(streams.out, "%6s %10s %9s  %-10s %-12s  %-16s %8s %6s %9s %6s%s  %s\n", "nr",
                 "offset", "size", "kind", "name", "source date", "version", "pages", "externals",
                 "links", digest.c_str(), "external names");
  }
  const FileShowing showing{.file = name, .filenames = filenames};
  const Totals totals = ModuleDump(reader, options, showing, streams).walk();
  if (totals.read_error != 0) {
    complain(streams, name + ": cannot be read: " + std::strerror(totals.read_error));
    return kExitUnreadable;
  }
  if (totals.ending == Ending::malformed) complain(streams, complaint_text(name, totals.complaint));
  if (options.format == Format::listing) {
    print_ending(streams, support::visible_name(name), totals, input.size);
  }
  if (options.format == Format::json) print_json_ending(streams, name, totals, input.size);
  if (options.format == Format::module && !totals.found && totals.ending != Ending::malformed) {
    complain(streams, name + ": has no module " + options.module);
    return kExitMalformed;
  }
  return totals.ending == Ending::malformed ? kExitMalformed : kExitWalked;
}

// The exit code once the output is flushed: kExitOutput with a line on standard error when
// it could not be written (a full disk, a closed descriptor).
int finish(int code, const DumpStreams& streams) {
  errno = 0;
  if (std::fflush(streams.out) == 0 && !std::ferror(streams.out)) return code;
  complain(streams, std::string("standard output: ") + std::strerror(errno != 0 ? errno : EIO));
  return std::max(code, kExitOutput);
}

}  // namespace

int dump_files(const DumpOptions& options, const DumpStreams& streams) {
  const bool filenames = (options.format == Format::names || options.format == Format::sums) &&
                         options.files.size() > 1;
  int code = kExitWalked;
  for (std::size_t i = 0; i < options.files.size() && !std::ferror(streams.out); ++i) {
    if (i > 0 && options.format == Format::listing) std::fputs("\n", streams.out);
    code = std::max(code, dump_file(options.files[i], options, streams, filenames));
  }
  return code;
}

int run_tarvdump(const std::vector<std::string>& args, const DumpStreams& streams) {
  const ParsedCommand command = parse_dump_command(args);
  switch (command.request) {
    case DumpRequest::misuse:
      complain(streams, command.misuse);
      std::fputs(kDumpUsage, streams.err);
      std::fputs(kDumpTryHelp, streams.err);
      return kExitUsage;
    case DumpRequest::help:
      std::fputs(dump_help().c_str(), streams.out);
      return finish(kExitWalked, streams);
    case DumpRequest::version:
      std::fprintf(streams.out, "tarvdump %s\n", std::string(support::kVersion).c_str());
      return finish(kExitWalked, streams);
    case DumpRequest::run:
      break;
  }
  return finish(dump_files(command.options, streams), streams);
}

}  // namespace tarv::dump
