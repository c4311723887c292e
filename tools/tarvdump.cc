// tarvdump: shows what a KT7740 library or object file holds, one line per module, and how
// the walk over it ended. It only reads, never waits for a key, and reports a malformed or
// truncated module with its byte offset instead of ending like a job.
//
//   tarvdump [--object] [--digest] [--names | --json | -p MODULE] FILE...
//
// The walk follows the job's reading rules: a module starts where the one before it ends;
// the walk ends at the end of the file, at a length word of 0 (the end marker) or at one
// above 32767. A SUM entry (kind 0) is its ten descriptor bytes alone, as in a library;
// with --object it is followed by a body, as in an object file. FILE is found as tarv finds
// a library: letter case through the host's name resolution, ".P22" added to a name without
// an extension when that file exists; "-" is standard input, and any other FILE must be a
// regular file. Complaints and usage go to standard error. Exit code: 0 when every file was
// walked to its end, 1 when one holds a malformed module (or lacks the module -p asks for),
// 2 when a file can't be opened or read or the arguments are wrong, 3 when standard output
// can't be written.
//
// Each module line ends with the names of the module's externals; --digest puts the SHA-256
// of the module's bytes before them (--json always has both). -p writes the bytes of one
// module, chosen by its name or its number, to standard output instead of the listing.
//
// Names in the listing show their control bytes as "?", so that a library cannot send
// escape sequences to the terminal; --names does so only when standard output is a
// terminal (a script reads the bytes of the names), and --json escapes them.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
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
#include "support/head_decoder.h"
#include "support/module_format.h"
#include "support/module_walk.h"
#include "support/version.h"

namespace {

using tarv::support::ModuleDescriptor;
namespace support = tarv::support;
namespace platform = tarv::platform;

constexpr int kMalformedExit = 1;
constexpr int kUsageExit = 2;
constexpr int kOutputExit = 3;

constexpr const char* kUsage =
    "usage: tarvdump [--object] [--digest] [--names | --json | -p MODULE] FILE...\n";

// The name that stands for standard input.
constexpr std::string_view kStandardInput = "-";

// How the modules are shown: the listing for people, or one name or one JSON object a line
// for scripts; or the bytes of one module (-p).
enum class Format { listing, names, json, module };

// What a walk shows beside the module's descriptor, and the module -p asks for.
struct Showing {
  std::string file;        // the file's name, as its listing names it
  bool filenames = false;  // --names lines begin with "FILE: " (several files were given)
  bool digest = false;     // module lines show the SHA-256 of the module's bytes
  std::string module;      // -p: a module name, or a number (its place in the file, from 1)
};

// SHA-256 of a run of bytes, by OpenSSL's libcrypto.
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) {
    ok_ = context_ != nullptr && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) == 1;
  }
  ~Sha256() { EVP_MD_CTX_free(context_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(const std::uint8_t* bytes, std::size_t count) {
    ok_ = ok_ && EVP_DigestUpdate(context_, bytes, count) == 1;
  }
  // The digest as 64 lower-case hex digits; "" when the library failed.
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!ok_ || EVP_DigestFinal_ex(context_, digest, &size) != 1) return "";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", unsigned{digest[i]});
      out += pair;
    }
    return out;
  }

 private:
  EVP_MD_CTX* context_;
  bool ok_ = false;
};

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
    value = support::get_high16(bytes);
    return true;
  }
  // Reads the bytes from `from` up to the position again, handing them to `sink` piece by
  // piece; the position stays. False with errno when the file can't be read.
  template <typename Sink>
  bool reread(std::uint64_t from, Sink&& sink) {
    std::uint8_t piece[64 * 1024];
    streamat_ = ~std::uint64_t{0};
    if (std::fseek(file_, static_cast<long>(from), SEEK_SET) != 0) return false;
    for (std::uint64_t at = from; at < position_;) {
      std::size_t count =
          static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, position_ - at));
      if (std::fread(piece, 1, count, file_) != count) {
        if (!std::ferror(file_)) errno = EIO;  // the file shrank under the walk
        return false;
      }
      sink(piece, count);
      at += count;
    }
    return true;
  }

 private:
  std::FILE* file_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
  std::uint64_t streamat_ = ~std::uint64_t{0};  // where the stream stands; seek when elsewhere
};

enum class Ending { end_of_file, end_marker, long_word, malformed };

struct Totals {
  std::uint32_t modules = 0;
  Ending ending = Ending::end_of_file;
  std::uint64_t end_offset = 0;
  std::uint16_t end_word = 0;
  Complaint complaint;
  bool found = false;  // -p: the module was written
  int read_error = 0;  // errno of a file that could not be read again, or of the digest
};

// A name field as the job matches it: up to its "#", without the blanks that fill it.
std::string field_name(std::string_view field) {
  std::string name(field.substr(0, field.find('#')));
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

// A module name as the job matches it.
std::string plain_name(const ModuleDescriptor& desc) {
  return field_name(support::modulename(desc.name));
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
  Walker(Reader& reader, bool object_rules, Format format, bool terminal, const Showing& showing)
      : in_(reader),
        object_rules_(object_rules),
        format_(format),
        terminal_(terminal),
        showing_(showing) {}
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
  bool chosen(std::uint32_t nr, const ModuleDescriptor& desc) const;
  bool digest();
  bool write_module();
  std::string external_names() const;

  Reader& in_;
  bool object_rules_;
  Format format_;
  bool terminal_;
  const Showing& showing_;
  std::uint64_t start_ = 0;
  Complaint complaint_;
  std::vector<std::string> external_names_;  // of the module just walked, in file order
  std::string digest_;                       // of the module just walked, when shown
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
    ++totals.modules;
    if (format_ == Format::module) {
      if (!chosen(totals.modules, desc)) continue;
      totals.found = write_module();
      if (!totals.found) totals.read_error = errno;
      break;
    }
    const bool digested =
        format_ == Format::json || (format_ == Format::listing && showing_.digest);
    if (digested && !digest()) {
      totals.read_error = errno;
      break;
    }
    print_line(totals.modules, desc, externals, links);
  }
  totals.end_offset = start_;
  if (totals.ending == Ending::malformed) totals.complaint = complaint_;
  return totals;
}

// Reads one descriptor; false when the walk ends here (totals.ending says how).
bool Walker::head(ModuleDescriptor& desc, Totals& totals) {
  std::uint8_t bytes[support::kHeadSize];
  if (in_.left() == 0) {
    totals.ending = Ending::end_of_file;
    return false;
  }
  // The bytes the decoder asks for, until it sees the end or a whole head.
  std::size_t have = 0;
  support::HeadStart start;
  for (;;) {
    start = support::decode_head_start(std::span<const std::uint8_t>(bytes, have));
    if (start.kind == support::HeadStartKind::end_marker ||
        start.kind == support::HeadStartKind::long_length) {
      totals.ending =
          start.kind == support::HeadStartKind::end_marker ? Ending::end_marker : Ending::long_word;
      totals.end_word = start.length;
      return false;
    }
    if (start.whole) break;
    if (!in_.take(bytes + have, start.size - have)) {
      totals.ending = Ending::malformed;
      return cut(have == 0 ? "length word" : "descriptor");
    }
    have = start.size;
  }
  support::decode_head(std::span<const std::uint8_t>(bytes, start.size), desc);
  if (start.warned_length) {
    std::string name =
        support::visible_name(desc.kind == support::kSumKind ? "" : support::modulename(desc.name));
    // A script's output holds modules only; the warning goes beside it.
    std::fprintf(format_ == Format::listing ? stdout : stderr, "!  descriptor length : %u   %s\n",
                 unsigned{desc.desclength}, name.c_str());
  }
  if (!support::module_sizes_fit(desc)) {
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
    case support::BodyPart::rest_of_head:
      return "rest of the descriptor";
    case support::BodyPart::pages:
      return "pages";
    case support::BodyPart::externalcount:
      return "external count";
    case support::BodyPart::external_name:
      return "name of " + external;
    case support::BodyPart::first_count:
      return "first item count of " + external;
    case support::BodyPart::first_items:
      return "first items of " + external;
    case support::BodyPart::second_count:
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
    if (step.part == support::BodyPart::external_name) {
      // The name field of an external, kept for the listing.
      std::uint8_t field[support::kExternalNameSize];
      if (count == std::int64_t{sizeof field} && in_.take(field, sizeof field)) {
        names.push_back(
            field_name(std::string_view(reinterpret_cast<const char*>(field), sizeof field)));
        return true;
      }
    } else if (in_.skip(static_cast<std::uint64_t>(count))) {
      return true;
    }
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
  std::vector<std::string> names;  // of the externals

 private:
  Reader& in_;
  std::string cut_part_;
};

// Passes over the body; false with the complaint when it does not fit the file.
bool Walker::body(const ModuleDescriptor& desc, std::uint16_t& externals, std::uint16_t& links) {
  external_names_.clear();
  if (desc.kind == support::kSumKind && !object_rules_) return true;
  BodyReader reader(in_);
  bool whole = support::walk_body(desc, reader);
  externals = reader.externals;
  links = reader.links;
  external_names_ = std::move(reader.names);
  return whole || cut(reader.cut_part());
}

// True for the module -p asks for: the one at that place when it is a number, else the
// first one of that name (as --names shows it).
bool Walker::chosen(std::uint32_t nr, const ModuleDescriptor& desc) const {
  const std::string& wanted = showing_.module;
  if (!wanted.empty() && wanted.find_first_not_of("0123456789") == std::string::npos) {
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(wanted.data(), wanted.data() + wanted.size(), number);
    return error == std::errc() && number == nr;
  }
  return desc.kind != support::kSumKind && plain_name(desc) == wanted;
}

// The SHA-256 of the bytes of the module just walked into digest_; false with errno.
bool Walker::digest() {
  Sha256 sha;
  if (!in_.reread(start_, [&sha](const std::uint8_t* bytes, std::size_t count) {
        sha.add(bytes, count);
      })) {
    return false;
  }
  digest_ = sha.hex();
  if (digest_.empty()) errno = ENOTSUP;  // libcrypto has no SHA-256 to give
  return !digest_.empty();
}

// Writes the bytes of the module just walked to standard output; false with errno when the
// file can't be read again.
bool Walker::write_module() {
  return in_.reread(start_, [](const std::uint8_t* bytes, std::size_t count) {
    std::fwrite(bytes, 1, count, stdout);
  });
}

// The names of the module's externals for the listing, each shown as the listing shows names.
std::string Walker::external_names() const {
  std::string out;
  for (const std::string& name : external_names_) {
    out += out.empty() ? "" : ",";
    out += support::visible_name(name);
  }
  return out;
}

void Walker::print_line(std::uint32_t nr, const ModuleDescriptor& desc, std::uint16_t externals,
                        std::uint16_t links) {
  if (format_ == Format::names) {
    // A SUM entry has no name.
    if (desc.kind == support::kSumKind) return;
    std::string name = plain_name(desc);
    if (showing_.filenames) name = showing_.file + ": " + name;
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
  // The columns after the links: the digest behind --digest, the externals' names.
  std::string tail = showing_.digest ? "  " + digest_ : "";
  if (!external_names_.empty()) tail += "  " + external_names();
  if (desc.kind == support::kSumKind) {
    std::printf("%6" PRIu32 " %10" PRIu64 " %9" PRIu64 "  %-10s %-12s  %-16s %8s %6u %9s %6s%s\n",
                nr, start_, size, kind.c_str(), "", "", "", unsigned{desc.pagecount},
                object_rules_ ? std::to_string(externals).c_str() : "-",
                object_rules_ ? std::to_string(links).c_str() : "-", tail.c_str());
    return;
  }
  std::string when = support::datestr(desc.sourcedate) + ":" + support::timestr(desc.sourcetime);
  std::string version = std::to_string(desc.version) + "." + std::to_string(desc.revision);
  std::printf("%6" PRIu32 " %10" PRIu64 " %9" PRIu64 "  %-10s %-12s  %-16s %8s %6u %9u %6u%s\n", nr,
              start_, size, kind.c_str(),
              support::visible_name(support::modulename(desc.name)).c_str(), when.c_str(),
              version.c_str(), unsigned{desc.pagecount}, unsigned{externals}, unsigned{links},
              tail.c_str());
}

// {"file", "number", "offset", "size", "kind", "name", "date", "time", "version", "pages",
// "externals", "links", "external_names", "sha256"}: a SUM entry has the name "" and no
// date, time or version (null); externals, links and the externals' names are null where
// the walk does not read them (a SUM entry of a library).
void Walker::print_json(std::uint32_t nr, const ModuleDescriptor& desc, std::uint16_t externals,
                        std::uint16_t links) {
  const bool sum = desc.kind == support::kSumKind;
  const bool counted = !sum || object_rules_;
  auto quoted = [sum](const std::string& text) {
    return sum ? std::string("null") : json_string(text);
  };
  std::string version = std::to_string(desc.version) + "." + std::to_string(desc.revision);
  std::string names = counted ? "[" : "null";
  for (std::size_t i = 0; counted && i < external_names_.size(); ++i) {
    names += (i > 0 ? "," : "") + json_string(external_names_[i]);
  }
  if (counted) names += "]";
  std::printf("{\"file\":%s,\"number\":%" PRIu32 ",\"offset\":%" PRIu64 ",\"size\":%" PRIu64
              ",\"kind\":%u,\"name\":%s,\"date\":%s,\"time\":%s,\"version\":%s,\"pages\":%u,"
              "\"externals\":%s,\"links\":%s,\"externalnames\":%s,\"sha256\":\"%s\"}\n",
              json_string(showing_.file).c_str(), nr, start_, in_.position() - start_,
              unsigned{desc.kind}, json_string(sum ? "" : plain_name(desc)).c_str(),
              quoted(support::datestr(desc.sourcedate)).c_str(),
              quoted(support::timestr(desc.sourcetime)).c_str(), quoted(version).c_str(),
              unsigned{desc.pagecount}, counted ? std::to_string(externals).c_str() : "null",
              counted ? std::to_string(links).c_str() : "null", names.c_str(), digest_.c_str());
}

// The walk's end as the last JSON object of a file: {"file", "bytes", "modules", "end",
// "offset", "after", "word", "error"}. "end" is "end_of_file", "end_marker", "long_word" or, for a
// module that can't be walked, "truncated" or "malformed"; "after" (the bytes after an end
// marker), "word" (a length word above 32767) and "error" (what is wrong) are null elsewhere.
void print_json_ending(const std::string& file, const Totals& t, std::uint64_t size) {
  std::string end = "endoffile";
  std::string after = "null";
  std::string word = "null";
  std::string error = "null";
  switch (t.ending) {
    case Ending::end_of_file:
      break;
    case Ending::end_marker:
      end = "endmarker";
      after = std::to_string(size - t.end_offset - support::kWordSize);
      break;
    case Ending::long_word:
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
    case Ending::end_of_file:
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
    case Ending::long_word:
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

// Standard input as a file that can be read at any place: a copy in a temporary file.
std::FILE* copy_input(int& error) {
  std::FILE* copy = std::tmpfile();
  if (!copy) {
    error = errno;
    return nullptr;
  }
  char piece[64 * 1024];
  for (std::size_t count; (count = std::fread(piece, 1, sizeof piece, stdin)) > 0;) {
    if (std::fwrite(piece, 1, count, copy) != count) break;
  }
  if (std::ferror(stdin) || std::ferror(copy) || std::fflush(copy) != 0) {
    error = errno != 0 ? errno : EIO;
    std::fclose(copy);
    return nullptr;
  }
  return copy;
}

// A named file opened for reading, without blocking and only when it is a regular file: a
// FIFO that nobody writes would hold the open for ever, and a device or a directory holds no
// library. Null with what stood in the way in `why`. (O_NONBLOCK does not change how a
// regular file reads.)
std::FILE* open_regular(const std::string& name, std::string& why) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat status {};
  std::FILE* file = nullptr;
  if (fd < 0 || ::fstat(fd, &status) != 0) {
    why = std::strerror(errno);
  } else if (S_ISDIR(status.st_mode)) {
    why = std::strerror(EISDIR);
  } else if (!S_ISREG(status.st_mode)) {
    why = "not a regular file";
  } else if (file = ::fdopen(fd, "rb"); !file) {
    why = std::strerror(errno);
  }
  if (!file && fd >= 0) ::close(fd);
  return file;
}

// Dumps one file; returns its exit code.
int dump_file(const std::string& given, bool object_rules, Format format, bool terminal,
              Showing showing) {
  const bool input = given == kStandardInput;
  platform::HostName found = input ? platform::HostName{given, 0} : find_file(given);
  const std::string& name = found.error == 0 ? found.path : given;
  std::string why = found.error != 0 ? std::strerror(found.error) : "";
  std::FILE* file = nullptr;
  if (input) {
    int error = 0;
    errno = 0;
    file = copy_input(error);
    if (!file) why = std::strerror(error);
  } else if (why.empty()) {
    file = open_regular(name, why);
  }
  if (file && std::fseek(file, 0, SEEK_END) != 0) why = std::strerror(errno);
  if (!why.empty()) {
    std::fprintf(stderr, "tarvdump: %s: %s: %s\n", given.c_str(),
                 input ? "cannot be read" : "cannot be opened", why.c_str());
    if (file) std::fclose(file);
    return kUsageExit;
  }
  long size = std::ftell(file);
  Reader reader(file, size < 0 ? 0 : static_cast<std::uint64_t>(size));
  if (format == Format::listing) {
    std::printf("%s: %s, %ld bytes\n", support::visible_name(name).c_str(),
                object_rules ? "object file" : "library", size);
    // The digest column holds 64 hex digits.
    const std::string digest = showing.digest ? "  sha256" + std::string(64 - 6, ' ') : "";
    std::printf("%6s %10s %9s  %-10s %-12s  %-16s %8s %6s %9s %6s%s  %s\n", "nr", "offset", "size",
                "kind", "name", "source date", "version", "pages", "externals", "links",
                digest.c_str(), "external names");
  }
  showing.file = name;
  Totals totals = Walker(reader, object_rules, format, terminal, showing).walk();
  std::fclose(file);
  if (totals.read_error != 0) {
    std::fprintf(stderr, "tarvdump: %s: cannot be read: %s\n", name.c_str(),
                 std::strerror(totals.read_error));
    return kUsageExit;
  }
  if (totals.ending == Ending::malformed) {
    std::fprintf(stderr, "%s\n", complaint_line(name, totals.complaint).c_str());
  }
  if (format == Format::listing) print_ending(support::visible_name(name), totals, reader.size());
  if (format == Format::json) print_json_ending(name, totals, reader.size());
  if (format == Format::module && !totals.found && totals.ending != Ending::malformed) {
    std::fprintf(stderr, "tarvdump: %s: has no module %s\n", name.c_str(), showing.module.c_str());
    return kMalformedExit;
  }
  return totals.ending == Ending::malformed ? kMalformedExit : 0;
}

// The exit code once standard output is flushed: kOutputExit with a line on standard error
// when it could not be written (a full disk, a closed descriptor).
int finish(int code) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return code;
  std::fprintf(stderr, "tarvdump: standard output: %s\n", std::strerror(errno != 0 ? errno : EIO));
  return std::max(code, kOutputExit);
}

void show_help() {
  std::printf(
      "%s"
      "Shows the modules of KT7740 libraries and object files and how each walk ended.\n"
      "\n"
      "  --object         read SUM entries with a body, as an object file holds them\n"
      "  --digest         show the SHA-256 of each module's bytes in the listing\n"
      "  --names          one module name a line (\"FILE: name\" with several files)\n"
      "  --json           one JSON object a line per module, and one for the walk's end\n"
      "  -p, --print MODULE\n"
      "                   write the bytes of one module to standard output: the first\n"
      "                   of that name, or the one at that place when MODULE is a number\n"
      "  -h, --help       this text\n"
      "  -V, --version    the version\n"
      "\n"
      "FILE \"-\" is standard input. A name without an extension gets \".P22\" when that file\n"
      "exists; letter case need not match. Exit code: 0 every file walked to its end,\n"
      "1 a malformed or truncated module or no module MODULE, 2 a file that can't be opened\n"
      "or read or wrong arguments, 3 standard output that can't be written.\n",
      kUsage);
}

}  // namespace

int main(int argc, char** argv) {
  bool object_rules = false;
  Format format = Format::listing;
  Showing showing;
  bool bad = false;
  std::vector<std::string> files;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--help" || arg == "-h")) {
      show_help();
      return finish(0);
    } else if (options && (arg == "--version" || arg == "-V")) {
      std::printf("tarvdump %s\n", std::string(support::kVersion).c_str());
      return finish(0);
    } else if (options && arg == "--object") {
      object_rules = true;
    } else if (options && arg == "--digest") {
      showing.digest = true;
    } else if (options &&
               (arg == "--names" || arg == "--json" || arg == "-p" || arg == "--print")) {
      Format chosen = arg == "--names"  ? Format::names
                      : arg == "--json" ? Format::json
                                        : Format::module;
      bad = bad || (format != Format::listing && format != chosen);
      format = chosen;
      if (chosen == Format::module) {
        if (i + 1 == argc) {
          std::fprintf(stderr, "tarvdump: %s needs a module name or number\n", argv[i]);
          bad = true;
        } else {
          showing.module = argv[++i];
        }
      }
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
  showing.filenames = format == Format::names && files.size() > 1;
  int code = 0;
  for (std::size_t i = 0; i < files.size() && !std::ferror(stdout); ++i) {
    if (i > 0 && format == Format::listing) std::printf("\n");
    code = std::max(code, dump_file(files[i], object_rules, format, terminal, showing));
  }
  return finish(code);
}
