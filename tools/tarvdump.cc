// tarvdump: shows what a KT7740 library or object file holds, one line per module, and how
// the walk over it ended. It only reads, never waits for a key, and reports a malformed or
// truncated module with its byte offset instead of ending like a job.
//
//   tarvdump [--object] [--names | --json] FILE...
//
// The walk follows the job's reading rules: a module starts where the one before it ends;
// the walk ends at the end of the file, at a length word of 0 (the end marker) or at one
// above 32767. A SUM entry (kind 0) is its ten descriptor bytes alone, as in a library;
// with --object it is followed by a body, as in an object file. FILE is found as tarv finds
// a library: letter case through the host's name resolution, ".P22" added to a name without
// an extension when that file exists. Complaints and usage go to standard error. Exit code:
// 0 when every file was walked to its end, 1 when one holds a malformed module, 2 when a
// file can't be opened (or is no regular file) or the arguments are wrong.
//
// Names in the listing show their control bytes as "?", so that a library cannot send
// escape sequences to the terminal; --names does so only when standard output is a
// terminal (a script reads the bytes of the names), and --json escapes them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_names.h"
#include "platform/name_resolver.h"
#include "support/coding.h"
#include "support/descriptor_words.h"
#include "support/module_format.h"
#include "support/module_walk.h"

namespace {

using tarv::support::ModuleDescriptor;
namespace support = tarv::support;
namespace platform = tarv::platform;

constexpr int kMalformedExit = 1;
constexpr int kUsageExit = 2;

constexpr const char* kUsage = "usage: tarvdump [--object] [--names | --json] FILE...\n";

// How the modules are shown: the listing for people, or one name or one JSON object a line
// for scripts.
enum class Format { listing, names, json };

// A module that can't be walked: what is wrong and where the module starts.
struct Complaint {
  std::string what;  // "truncated" or "malformed"
  std::uint64_t offset = 0;
  std::string detail;
};

// Every complaint reads "tarvdump: FILE: WHAT module at offset N: DETAIL".
std::string complaint_line(const std::string& file, const Complaint& c) {
  return "tarvdump: " + file + ": " + c.what + " module at offset " + std::to_string(c.offset) +
         ": " + c.detail;
}

// Plain positional reading over a file whose size is known; a transfer that would pass the
// end does nothing and says so.
class Reader {
 public:
  Reader(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}
  std::uint64_t position() const { return position_; }
  std::uint64_t size() const { return size_; }
  std::uint64_t left() const { return size_ - position_; }

  bool take(std::uint8_t* bytes, std::uint64_t count) {
    if (count > left()) return false;
    if (streamat_ != position_ && std::fseek(file_, static_cast<long>(position_), SEEK_SET) != 0) {
      return false;
    }
    streamat_ = position_;
    if (std::fread(bytes, 1, count, file_) != count) return false;
    position_ += count;
    streamat_ = position_;
    return true;
  }
  bool skip(std::uint64_t count) {
    if (count > left()) return false;
    position_ += count;
    return true;
  }
  bool word(std::uint16_t& value) {
    std::uint8_t bytes[support::kWordSize];
    if (!take(bytes, sizeof bytes)) return false;
    value = support::gethigh16(bytes);
    return true;
  }

 private:
  std::FILE* file_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
  std::uint64_t streamat_ = ~std::uint64_t{0};  // where the stream stands; seek when elsewhere
};

enum class Ending { endoffile, end_marker, longword, malformed };

struct Totals {
  std::uint32_t modules = 0;
  Ending ending = Ending::endoffile;
  std::uint64_t end_offset = 0;
  std::uint16_t end_word = 0;
  Complaint complaint;
};

// A module name as the job matches it: the name field up to its "#", without the blanks
// that fill the field.
std::string plain_name(const ModuleDescriptor& desc) {
  std::string name(support::modulename(desc.name));
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

// A JSON string: quotes and backslashes escaped, control bytes and bytes from 0x80 up as
// \u00XX (the bytes read as Latin-1), so that the line is valid UTF-8 whatever the file held.
std::string json_string(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned{byte});
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

class Walker {
 public:
  // `terminal`: standard output is a terminal.
  Walker(Reader& reader, bool object_rules, Format format, bool terminal)
      : in_(reader), object_rules_(object_rules), format_(format), terminal_(terminal) {}
  Totals walk();

 private:
  bool head(ModuleDescriptor& desc, Totals& totals);
  bool body(const ModuleDescriptor& desc, std::uint16_t& externals, std::uint16_t& links);
  bool fail(std::string what, std::string detail) {
    complaint_ = Complaint{std::move(what), start_, std::move(detail)};
    return false;
  }
  bool cut(std::string_view part) {
    return fail("truncated", std::string(part) + " cut off by the end of the file at offset " +
                                 std::to_string(in_.size()));
  }
  void print_line(std::uint32_t nr, const ModuleDescriptor& desc, std::uint16_t externals,
                  std::uint16_t links);
  void print_json(std::uint32_t nr, const ModuleDescriptor& desc, std::uint16_t externals,
                  std::uint16_t links);

  Reader& in_;
  bool object_rules_;
  Format format_;
  bool terminal_;
  std::uint64_t start_ = 0;
  Complaint complaint_;
};

Totals Walker::walk() {
  Totals totals;
  for (;;) {
    start_ = in_.position();
    ModuleDescriptor desc;
    if (!head(desc, totals)) break;
    std::uint16_t externals = 0;
    std::uint16_t links = 0;
    if (!body(desc, externals, links)) {
      totals.ending = Ending::malformed;
      break;
    }
    print_line(++totals.modules, desc, externals, links);
  }
  totals.end_offset = start_;
  if (totals.ending == Ending::malformed) totals.complaint = complaint_;
  return totals;
}

// Reads one descriptor; false when the walk ends here (totals.ending says how).
bool Walker::head(ModuleDescriptor& desc, Totals& totals) {
  std::uint8_t bytes[support::kHeadSize];
  if (in_.left() == 0) {
    totals.ending = Ending::endoffile;
    return false;
  }
  if (!in_.word(desc.desclength)) {
    totals.ending = Ending::malformed;
    return cut("length word");
  }
  if (desc.desclength == support::kEndMarker || desc.desclength > support::kMaxDescLength) {
    totals.ending = desc.desclength == support::kEndMarker ? Ending::end_marker : Ending::longword;
    totals.end_word = desc.desclength;
    return false;
  }
  support::puthigh16(bytes, desc.desclength);
  bool whole = in_.take(bytes + support::kWordSize, support::kSumHeadSize - support::kWordSize);
  if (whole) {
    desc.kind = support::gethigh16(bytes + support::kKindOffset);
    if (desc.kind != support::kSumKind) {
      whole = in_.take(bytes + support::kSumHeadSize, support::kHeadSize - support::kSumHeadSize);
    }
  }
  if (!whole) {
    totals.ending = Ending::malformed;
    return cut("descriptor");
  }
  support::decode_head(std::span<const std::uint8_t>(bytes, support::headsize(desc.kind)), desc);
  if (desc.desclength > support::kWarnDescLength) {
    std::string name =
        support::visible_name(desc.kind == support::kSumKind ? "" : support::modulename(desc.name));
    // A script's output holds modules only; the warning goes beside it.
    std::fprintf(format_ == Format::listing ? stdout : stderr, "!  descriptor length : %u   %s\n",
                 unsigned{desc.desclength}, name.c_str());
  }
  if (!support::sizesfit(desc)) {
    totals.ending = Ending::malformed;
    if (support::page_bytes(desc) < 0) {
      return fail("malformed", "page count 0 with last page length " +
                                   std::to_string(desc.lastpagelength) + " below page length " +
                                   std::to_string(desc.pagelength));
    }
    return fail("malformed", "descriptor length " + std::to_string(desc.desclength) + " below 44");
  }
  return true;
}

// What a part of the body is called when the end of the file cuts it.
std::string part_name(const support::BodyStep& step) {
  std::string external = "external " + std::to_string(step.external);
  switch (step.part) {
    case support::BodyPart::restofhead:
      return "rest of the descriptor";
    case support::BodyPart::pages:
      return "pages";
    case support::BodyPart::externalcount:
      return "external count";
    case support::BodyPart::externalname:
      return "name of " + external;
    case support::BodyPart::firstcount:
      return "first item count of " + external;
    case support::BodyPart::first_items:
      return "first items of " + external;
    case support::BodyPart::secondcount:
      return "second item count of " + external;
    case support::BodyPart::second_items:
      return "second items of " + external;
    case support::BodyPart::linkcount:
      return "link count";
    case support::BodyPart::links:
      return "links";
  }
  return "body";
}

// Passes over the body within the file, keeping the external and link counts; stops at the
// first part that the end of the file cuts.
class BodyReader final : public support::BodyVisitor {
 public:
  explicit BodyReader(Reader& in) : in_(in) {}
  bool bytes(const support::BodyStep& step, std::int64_t count) override {
    if (in_.skip(static_cast<std::uint64_t>(count))) return true;
    cut_part_ = part_name(step);
    return false;
  }
  bool count(const support::BodyStep& step, std::uint16_t& entries) override {
    if (!in_.word(entries)) {
      cut_part_ = part_name(step);
      return false;
    }
    if (step.part == support::BodyPart::externalcount) externals = entries;
    if (step.part == support::BodyPart::linkcount) links = entries;
    return true;
  }
  const std::string& cut_part() const { return cut_part_; }

  std::uint16_t externals = 0;
  std::uint16_t links = 0;

 private:
  Reader& in_;
  std::string cut_part_;
};

// Passes over the body; false with the complaint when it does not fit the file.
bool Walker::body(const ModuleDescriptor& desc, std::uint16_t& externals, std::uint16_t& links) {
  if (desc.kind == support::kSumKind && !object_rules_) return true;
  BodyReader reader(in_);
  bool whole = support::walk_body(desc, reader);
  externals = reader.externals;
  links = reader.links;
  return whole || cut(reader.cut_part());
}

void Walker::print_line(std::uint32_t nr, const ModuleDescriptor& desc, std::uint16_t externals,
                        std::uint16_t links) {
  if (format_ == Format::names) {
    // A SUM entry has no name.
    if (desc.kind == support::kSumKind) return;
    std::string name = plain_name(desc);
    if (terminal_) name = support::visible_name(name);
    name += '\n';
    std::fwrite(name.data(), 1, name.size(), stdout);
    return;
  }
  if (format_ == Format::json) {
    print_json(nr, desc, externals, links);
    return;
  }
  std::string kind(support::kind_word(desc.kind));
  if (kind.empty()) kind = "kind " + std::to_string(desc.kind);
  std::uint64_t size = in_.position() - start_;
  if (desc.kind == support::kSumKind) {
    std::printf("%6" PRIu32 " %10" PRIu64 " %9" PRIu64 "  %-10s %-12s  %-16s %8s %6u %9s %6s\n", nr,
                start_, size, kind.c_str(), "", "", "", unsigned{desc.pagecount},
                object_rules_ ? std::to_string(externals).c_str() : "-",
                object_rules_ ? std::to_string(links).c_str() : "-");
    return;
  }
  std::string when = support::datestr(desc.sourcedate) + ":" + support::timestr(desc.sourcetime);
  std::string version = std::to_string(desc.version) + "." + std::to_string(desc.revision);
  std::printf("%6" PRIu32 " %10" PRIu64 " %9" PRIu64 "  %-10s %-12s  %-16s %8s %6u %9u %6u\n", nr,
              start_, size, kind.c_str(),
              support::visible_name(support::modulename(desc.name)).c_str(), when.c_str(),
              version.c_str(), unsigned{desc.pagecount}, unsigned{externals}, unsigned{links});
}

// {"number", "offset", "size", "kind", "name", "date", "time", "version", "pages",
// "externals", "links"}: a SUM entry has the name "" and no date, time or version (null);
// externals and links are null where the walk does not read them (a SUM entry of a library).
void Walker::print_json(std::uint32_t nr, const ModuleDescriptor& desc, std::uint16_t externals,
                        std::uint16_t links) {
  const bool sum = desc.kind == support::kSumKind;
  const bool counted = !sum || object_rules_;
  auto quoted = [sum](const std::string& text) {
    return sum ? std::string("null") : json_string(text);
  };
  std::string version = std::to_string(desc.version) + "." + std::to_string(desc.revision);
  std::printf("{\"number\":%" PRIu32 ",\"offset\":%" PRIu64 ",\"size\":%" PRIu64
              ",\"kind\":%u,\"name\":%s,\"date\":%s,\"time\":%s,\"version\":%s,\"pages\":%u,"
              "\"externals\":%s,\"links\":%s}\n",
              nr, start_, in_.position() - start_, unsigned{desc.kind},
              json_string(sum ? "" : plain_name(desc)).c_str(),
              quoted(support::datestr(desc.sourcedate)).c_str(),
              quoted(support::timestr(desc.sourcetime)).c_str(), quoted(version).c_str(),
              unsigned{desc.pagecount}, counted ? std::to_string(externals).c_str() : "null",
              counted ? std::to_string(links).c_str() : "null");
}

// The walk's end as the last JSON object of a file: {"file", "bytes", "modules", "end",
// "offset", "after", "word", "error"}. "end" is "endoffile", "end_marker", "longword" or, for a
// module that can't be walked, "truncated" or "malformed"; "after" (the bytes after an end
// marker), "word" (a length word above 32767) and "error" (what is wrong) are null elsewhere.
void print_json_ending(const std::string& file, const Totals& t, std::uint64_t size) {
  std::string end = "endoffile";
  std::string after = "null";
  std::string word = "null";
  std::string error = "null";
  switch (t.ending) {
    case Ending::endoffile:
      break;
    case Ending::end_marker:
      end = "endmarker";
      after = std::to_string(size - t.end_offset - support::kWordSize);
      break;
    case Ending::longword:
      end = "longword";
      word = std::to_string(t.end_word);
      break;
    case Ending::malformed:
      end = t.complaint.what;
      error = json_string(t.complaint.detail);
      break;
  }
  std::printf("{\"file\":%s,\"bytes\":%" PRIu64 ",\"modules\":%" PRIu32
              ",\"end\":\"%s\",\"offset\":%" PRIu64 ",\"after\":%s,\"word\":%s,\"error\":%s}\n",
              json_string(file).c_str(), size, t.modules, end.c_str(), t.end_offset, after.c_str(),
              word.c_str(), error.c_str());
}

void print_ending(const std::string& file, const Totals& t, std::uint64_t size) {
  std::string modules = std::to_string(t.modules) + (t.modules == 1 ? " module" : " modules");
  switch (t.ending) {
    case Ending::endoffile:
      std::printf("%s: %s, end of file at offset %" PRIu64 " without an end marker\n", file.c_str(),
                  modules.c_str(), t.end_offset);
      break;
    case Ending::end_marker: {
      std::uint64_t after = size - t.end_offset - support::kWordSize;
      std::printf("%s: %s, end marker at offset %" PRIu64, file.c_str(), modules.c_str(),
                  t.end_offset);
      if (after > 0) std::printf(", %" PRIu64 " bytes after it", after);
      std::printf("\n");
      break;
    }
    case Ending::longword:
      std::printf("%s: %s, ended by the length word %u (above 32767) at offset %" PRIu64 "\n",
                  file.c_str(), modules.c_str(), unsigned{t.end_word}, t.end_offset);
      break;
    case Ending::malformed:
      std::printf("%s: %s, then a %s module at offset %" PRIu64 "\n", file.c_str(), modules.c_str(),
                  t.complaint.what.c_str(), t.end_offset);
      break;
  }
}

// The host path of a name given as tarv takes one: ".P22" added to a name without an
// extension when that file exists, letter case found by the host's name resolution.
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

// Dumps one file; returns its exit code.
int dump_file(const std::string& given, bool object_rules, Format format, bool terminal) {
  platform::HostName found = find_file(given);
  const std::string& name = found.error == 0 ? found.path : given;
  std::string why = found.error != 0 ? std::strerror(found.error) : "";
  std::FILE* file = nullptr;
  if (why.empty()) {
    // Opened without blocking and taken only when it is a regular file: a FIFO that nobody
    // writes would hold the open for ever, and a device or a directory holds no library.
    // (O_NONBLOCK does not change how a regular file reads.)
    int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
      why = std::strerror(errno);
    } else if (S_ISDIR(status.st_mode)) {
      why = std::strerror(EISDIR);
    } else if (!S_ISREG(status.st_mode)) {
      why = "not a regular file";
    } else if (file = ::fdopen(fd, "rb"); !file || std::fseek(file, 0, SEEK_END) != 0) {
      why = std::strerror(errno);
    }
    if (!file && fd >= 0) ::close(fd);
  }
  if (!why.empty()) {
    std::fprintf(stderr, "tarvdump: %s: cannot be opened: %s\n", given.c_str(), why.c_str());
    if (file) std::fclose(file);
    return kUsageExit;
  }
  long size = std::ftell(file);
  Reader reader(file, size < 0 ? 0 : static_cast<std::uint64_t>(size));
  if (format == Format::listing) {
    std::printf("%s: %s, %ld bytes\n", support::visible_name(name).c_str(),
                object_rules ? "object file" : "library", size);
    std::printf("%6s %10s %9s  %-10s %-12s  %-16s %8s %6s %9s %6s\n", "nr", "offset", "size",
                "kind", "name", "source date", "version", "pages", "externals", "links");
  }
  Totals totals = Walker(reader, object_rules, format, terminal).walk();
  std::fclose(file);
  if (totals.ending == Ending::malformed) {
    std::fprintf(stderr, "%s\n", complaint_line(name, totals.complaint).c_str());
  }
  if (format == Format::listing) print_ending(support::visible_name(name), totals, reader.size());
  if (format == Format::json) print_json_ending(name, totals, reader.size());
  return totals.ending == Ending::malformed ? kMalformedExit : 0;
}

void show_help() {
  std::printf(
      "%s"
      "Shows the modules of KT7740 libraries and object files and how each walk ended.\n"
      "\n"
      "  --object   read SUM entries with a body, as an object file holds them\n"
      "  --names    one module name a line\n"
      "  --json     one JSON object a line per module, and one for the walk's end\n"
      "  --help     this text\n"
      "  --version  the version\n"
      "\n"
      "A name without an extension gets \".P22\" when that file exists; letter case need not\n"
      "match. Exit code: 0 every file walked to its end, 1 a malformed or truncated module,\n"
      "2 a file that can't be opened or wrong arguments.\n",
      kUsage);
}

}  // namespace

int main(int argc, char** argv) {
  bool object_rules = false;
  Format format = Format::listing;
  bool bad = false;
  std::vector<std::string> files;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && arg == "--help") {
      show_help();
      return 0;
    } else if (options && arg == "--version") {
      std::printf("tarvdump %s\n", TARV_VERSION);
      return 0;
    } else if (options && arg == "--object") {
      object_rules = true;
    } else if (options && (arg == "--names" || arg == "--json")) {
      Format chosen = arg == "--names" ? Format::names : Format::json;
      bad = bad || (format != Format::listing && format != chosen);
      format = chosen;
    } else if (options && arg.starts_with("-") && arg.size() > 1) {
      std::fprintf(stderr, "tarvdump: unknown option %s\n", argv[i]);
      bad = true;
    } else {
      files.emplace_back(arg);
    }
  }
  if (bad || files.empty()) {
    std::fputs(kUsage, stderr);
    return kUsageExit;
  }
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  int code = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0 && format == Format::listing) std::printf("\n");
    code = std::max(code, dump_file(files[i], object_rules, format, terminal));
  }
  return code;
}
