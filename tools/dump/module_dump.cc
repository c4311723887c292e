// The walk over one file and the lines it writes for each module.
#include "dump/module_dump.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <string_view>

#include "dump/sha256.h"
#include "platform/file_names.h"
#include "support/descriptor_words.h"
#include "support/head_decoder.h"
#include "support/json_text.h"
#include "support/module_walk.h"
#include "support/name_key.h"

namespace tarv::dump {

namespace support = tarv::support;
using support::iso_datetime;
using support::json_string;
using support::ModuleDescriptor;

namespace {

// A name field as tarv matches it: up to its "#", without the blanks that fill it.
std::string field_name(std::string_view field) {
  std::string name(field.substr(0, field.find('#')));
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

// The kind as the listing shows it: its word, or "kind N" for a kind without one.
std::string kind_text(std::uint16_t kind) {
  std::string text(support::kind_word(kind));
  if (text.empty()) text = "kind " + std::to_string(kind);
  return text;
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

// Passes over the body within the file, keeping the external and link counts and the
// externals' names; stops at the first part that the end of the file cuts.
class BodyReader final : public support::BodyVisitor {
 public:
  explicit BodyReader(InputReader& in) : in_(in) {}
  bool bytes(const support::BodyStep& step, std::int64_t count) override {
    if (step.part == support::BodyPart::external_name) {
      std::uint8_t field[support::kExternalNameSize];
      if (count == std::int64_t{sizeof field} && in_.take(field, sizeof field)) {
        names.push_back(
            field_name(std::string_view(reinterpret_cast<const char*>(field), sizeof field)));
        return true;
      }
    } else if (count >= 0 && in_.skip(static_cast<std::uint64_t>(count))) {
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
  InputReader& in_;
  std::string cut_part_;
};

}  // namespace

std::string plain_name(const ModuleDescriptor& desc) {
  return field_name(support::modulename(desc.name));
}

bool ModuleDump::fail(std::string what, std::string detail) {
  complaint_ = Complaint{std::move(what), start_, std::move(detail)};
  return false;
}

bool ModuleDump::cut(const std::string& part) {
  return fail("truncated",
              part + " cut off by the end of the file at offset " + std::to_string(in_.size()));
}

Totals ModuleDump::walk() {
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
    if (options_.format == Format::module) {
      if (!chosen(totals.modules, desc)) continue;
      totals.found = showing_.measure || write_module();
      if (!totals.found) totals.read_error = errno;
      break;
    }
    if (showing_.measure) continue;
    const bool digested = options_.format == Format::json || options_.format == Format::sums ||
                          (options_.format == Format::listing && options_.digest);
    if (digested && !digest()) {
      totals.read_error = errno;
      break;
    }
    print(totals.modules, desc, externals, links);
  }
  totals.end_offset = start_;
  if (totals.ending == Ending::malformed) totals.complaint = complaint_;
  if (in_.error() != 0 && totals.read_error == 0) totals.read_error = in_.error();
  return totals;
}

// Reads one descriptor; false when the walk ends here (totals.ending says how).
bool ModuleDump::head(ModuleDescriptor& desc, Totals& totals) {
  std::uint8_t bytes[support::kHeadSize];
  if (in_.at_end()) {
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
  if (start.warned_length && !showing_.measure) {
    std::string name =
        support::visible_name(desc.kind == support::kSumKind ? "" : support::modulename(desc.name));
    // A script's output holds modules only; the warning goes beside it.
    std::fprintf(options_.format == Format::listing ? streams_.out : streams_.err,
                 "!  descriptor length : %u   %s\n", unsigned{desc.desclength}, name.c_str());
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

// Passes over the body; false with the complaint when it does not fit the file.
bool ModuleDump::body(const ModuleDescriptor& desc, std::uint16_t& externals,
                      std::uint16_t& links) {
  external_names_.clear();
  if (desc.kind == support::kSumKind && !options_.object_rules) return true;
  BodyReader reader(in_);
  const bool whole = support::walk_body(desc, reader);
  externals = reader.externals;
  links = reader.links;
  external_names_ = std::move(reader.names);
  return whole || cut(reader.cut_part());
}

// True for the module -p asks for: the one at that place when it is a number, else the
// first one whose name key is the key tarv makes of the parameter: folded to lower case and
// cut to 12 characters.
bool ModuleDump::chosen(std::uint32_t nr, const ModuleDescriptor& desc) const {
  const std::string& wanted = options_.module;
  if (!wanted.empty() && wanted.find_first_not_of("0123456789") == std::string::npos) {
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(wanted.data(), wanted.data() + wanted.size(), number);
    return error == std::errc() && number == nr;
  }
  return desc.kind != support::kSumKind && support::name_key_of(platform::lowercase(wanted)) ==
                                               support::name_key_of(support::modulename(desc.name));
}

// The SHA-256 of the bytes of the module just walked into digest_; false with errno.
bool ModuleDump::digest() {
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

// Writes the bytes of the module just walked to the output; false with errno when the file
// can't be read again.
bool ModuleDump::write_module() {
  std::FILE* out = streams_.out;
  return in_.reread(start_, [out](const std::uint8_t* bytes, std::size_t count) {
    std::fwrite(bytes, 1, count, out);
  });
}

// The names of the module's externals for the listing, each shown as the listing shows names.
std::string ModuleDump::external_names() const {
  std::string out;
  for (const std::string& name : external_names_) {
    out += out.empty() ? "" : ",";
    out += support::visible_name(name);
  }
  return out;
}

void ModuleDump::print_script_line(std::string text) {
  if (showing_.filenames) text = showing_.file + ": " + text;
  if (streams_.out_terminal) text = support::visible_name(text);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), streams_.out);
}

void ModuleDump::print(std::uint32_t nr, const ModuleDescriptor& desc, std::uint16_t externals,
                       std::uint16_t links) {
  const bool sum = desc.kind == support::kSumKind;
  switch (options_.format) {
    case Format::names:
      // A SUM entry has no name.
      if (!sum) print_script_line(plain_name(desc));
      return;
    case Format::sums: {
      // The digest, the kind in the listing's column of 10 and the name: no position, so
      // that the lines of two libraries differ only where their modules do.
      std::string kind = kind_text(desc.kind);
      kind.resize(std::max<std::size_t>(kind.size(), 10), ' ');
      std::string line = digest_ + "  " + kind + "  " + (sum ? "" : plain_name(desc));
      line.erase(line.find_last_not_of(' ') + 1);
      print_script_line(line);
      return;
    }
    case Format::json:
      print_json(nr, desc, externals, links);
      return;
    case Format::listing:
    case Format::module:
      break;
  }
  print_line(nr, desc, externals, links);
}

void ModuleDump::print_line(std::uint32_t nr, const ModuleDescriptor& desc, std::uint16_t externals,
                            std::uint16_t links) {
  const std::string kind = kind_text(desc.kind);
  const std::uint64_t size = in_.position() - start_;
  // The columns after the links: the digest behind --digest, the externals' names.
  std::string tail = options_.digest ? "  " + digest_ : "";
  if (!external_names_.empty()) tail += "  " + external_names();
  if (desc.kind == support::kSumKind) {
    std::fprintf(streams_.out,
                 "%6" PRIu32 " %10" PRIu64 " %9" PRIu64 "  %-10s %-12s  %-16s %8s %6u %9s %6s%s\n",
                 nr, start_, size, kind.c_str(), "", "", "", unsigned{desc.pagecount},
                 options_.object_rules ? std::to_string(externals).c_str() : "-",
                 options_.object_rules ? std::to_string(links).c_str() : "-", tail.c_str());
    return;
  }
  const std::string when =
      support::datestr(desc.sourcedate) + ":" + support::timestr(desc.sourcetime);
  const std::string version = std::to_string(desc.version) + "." + std::to_string(desc.revision);
  std::fprintf(streams_.out,
               "%6" PRIu32 " %10" PRIu64 " %9" PRIu64 "  %-10s %-12s  %-16s %8s %6u %9u %6u%s\n",
               nr, start_, size, kind.c_str(),
               support::visible_name(support::modulename(desc.name)).c_str(), when.c_str(),
               version.c_str(), unsigned{desc.pagecount}, unsigned{externals}, unsigned{links},
               tail.c_str());
}

// {"type", "schema", "file", "number", "offset", "size", "kind", "name", "date", "time",
// "isodate", "version", "pages", "externals", "links", "externalnames", "sha256"}: "type" is
// "module", or "sum" for a SUM entry, which has no name, date, time or version (null);
// externals, links and the externals' names are null where the walk does not read them (a
// SUM entry of a library); "isodate" is null when the words hold no date of the calendar.
void ModuleDump::print_json(std::uint32_t nr, const ModuleDescriptor& desc, std::uint16_t externals,
                            std::uint16_t links) {
  const bool sum = desc.kind == support::kSumKind;
  const bool counted = !sum || options_.object_rules;
  auto text = [sum](const std::string& value) {
    return sum || value.empty() ? std::string("null") : json_string(value);
  };
  const std::string version = std::to_string(desc.version) + "." + std::to_string(desc.revision);
  std::string names = counted ? "[" : "null";
  for (std::size_t i = 0; counted && i < external_names_.size(); ++i) {
    names += (i > 0 ? "," : "") + json_string(external_names_[i]);
  }
  if (counted) names += "]";
  std::fprintf(streams_.out,
               "{\"type\":\"%s\",\"schema\":%d,\"file\":%s,\"number\":%" PRIu32
               ",\"offset\":%" PRIu64 ",\"size\":%" PRIu64
               ",\"kind\":%u,\"name\":%s,\"date\":%s,\"time\":%s,\"isodate\":%s,\"version\":%s,"
               "\"pages\":%u,\"externals\":%s,\"links\":%s,\"externalnames\":%s,"
               "\"sha256\":\"%s\"}\n",
               sum ? "sum" : "module", kJsonSchema, json_string(showing_.file).c_str(), nr, start_,
               in_.position() - start_, unsigned{desc.kind},
               sum ? "null" : json_string(plain_name(desc)).c_str(),
               text(support::datestr(desc.sourcedate)).c_str(),
               text(support::timestr(desc.sourcetime)).c_str(),
               text(iso_datetime(desc.sourcedate, desc.sourcetime)).c_str(), text(version).c_str(),
               unsigned{desc.pagecount}, counted ? std::to_string(externals).c_str() : "null",
               counted ? std::to_string(links).c_str() : "null", names.c_str(), digest_.c_str());
}

// {"type": "end", "schema", "file", "bytes", "modules", "end", "offset", "after", "word",
// "error"}. "end" is "endoffile", "endmarker", "longword" or, for a module that can't be
// walked, "truncated" or "malformed"; "after" (the bytes after an end marker), "word" (a
// length word above 32767) and "error" (what is wrong) are null elsewhere.
void print_json_ending(const DumpStreams& streams, const std::string& file, const Totals& t,
                       std::uint64_t size) {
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
  std::fprintf(streams.out,
               "{\"type\":\"end\",\"schema\":%d,\"file\":%s,\"bytes\":%" PRIu64
               ",\"modules\":%" PRIu32 ",\"end\":\"%s\",\"offset\":%" PRIu64
               ",\"after\":%s,\"word\":%s,\"error\":%s}\n",
               kJsonSchema, json_string(file).c_str(), size, t.modules, end.c_str(), t.end_offset,
               after.c_str(), word.c_str(), error.c_str());
}

void print_ending(const DumpStreams& streams, const std::string& file, const Totals& t,
                  std::uint64_t size) {
  std::FILE* out = streams.out;
  const std::string modules = std::to_string(t.modules) + (t.modules == 1 ? " module" : " modules");
  switch (t.ending) {
    case Ending::end_of_file:
      std::fprintf(out, "%s: %s, end of file at offset %" PRIu64 " without an end marker\n",
                   file.c_str(), modules.c_str(), t.end_offset);
      break;
    case Ending::end_marker: {
      const std::uint64_t after = size - t.end_offset - support::kWordSize;
      std::fprintf(out, "%s: %s, end marker at offset %" PRIu64, file.c_str(), modules.c_str(),
                   t.end_offset);
      if (after > 0) std::fprintf(out, ", %" PRIu64 " bytes after it", after);
      std::fprintf(out, "\n");
      break;
    }
    case Ending::long_word:
      std::fprintf(out, "%s: %s, ended by the length word %u (above 32767) at offset %" PRIu64 "\n",
                   file.c_str(), modules.c_str(), unsigned{t.end_word}, t.end_offset);
      break;
    case Ending::malformed:
      std::fprintf(out, "%s: %s, then a %s module at offset %" PRIu64 "\n", file.c_str(),
                   modules.c_str(), t.complaint.what.c_str(), t.end_offset);
      break;
  }
}

}  // namespace tarv::dump
