// The listing's head and its module lines.
#include "main/listing.h"

#include "main/job_records.h"
#include "support/descriptor_words.h"

namespace tarv {

using support::datestr;
using support::kind_word;
using support::numstr;
using support::timestr;

namespace {

constexpr std::uint16_t kLinesPerPage = 60;
constexpr std::size_t kActionCapacity = 12;
constexpr std::size_t kNrWidth = 8;
constexpr std::size_t kVersionWidth = 4;
constexpr std::size_t kRevisionWidth = 4;  // the point, the number, blanks up to four
constexpr std::size_t kYearWidth = 7;
constexpr std::size_t kHourWidth = 3;
// Ten characters of "--   TARV ", the eight of the mode word and one blank make 19, so "newlib
// file:" stands right under "oldlib file:".
constexpr std::string_view kNewlibIndent = "                   ";  // 19 blanks

// Pads on the left only; text wider than `width` is appended whole, so the line grows and no digit
// is lost.
void right_align(std::string& line, std::string_view text, std::size_t width) {
  if (text.size() < width) line.append(width - text.size(), ' ');
  line += text;
}

}  // namespace

// Each word fills eight characters, which keeps the text after it in one column. Extract leaves
// the switch for the last return, so every path returns a word.
std::string_view mode_word(UpdateMode mode) {
  switch (mode) {
    case UpdateMode::insert:
      return "INSERT  ";
    case UpdateMode::remove:
      return "DELETE  ";
    case UpdateMode::extract:
      break;
  }
  return "EXTRACT ";
}

void Listing::head_old(UpdateMode mode, std::string_view old_name,
                       const platform::FileStamp& stamp) {
  if (records()) {
    mode_ = mode;
    old_name_ = old_name;
    old_stamp_ = stamp;
    return;
  }
  std::string line = "--   TARV ";
  line += mode_word(mode);
  line += " oldlib file: ";
  line += rt_.shown(rt_.host().full_path(old_name));
  right_align(line, std::to_string(stamp.year), kYearWidth);
  line += '-';
  line += std::to_string(stamp.month);
  line += '-';
  line += std::to_string(stamp.day);
  right_align(line, std::to_string(stamp.hour), kHourWidth);
  line += ':';
  line += std::to_string(stamp.minute);
  rt_.writeln();
  rt_.writeln(line);
}

void Listing::head_new(std::string_view new_name) {
  platform::Host& host = rt_.host();
  if (records()) {
    const std::string old_path = host.full_path(old_name_);
    const std::string new_path = host.full_path(new_name);
    rt_.record(job_record(mode_, {old_name_, old_path}, old_stamp_, {new_name, new_path}));
    return;
  }
  std::string line(kNewlibIndent);
  line += "newlib file: ";
  line += rt_.shown(host.full_path(new_name));
  rt_.writeln(line);
  rt_.writeln();
  rt_.writeln(kColumnHeader);
  rt_.writeln();
}

void Listing::count(std::string_view action) {
  if (action == kInserted) {
    ++tally_.replaced;
  } else if (action == kAppended) {
    ++tally_.appended;
  } else if (action == kDeleted) {
    ++tally_.deleted;
  } else if (action == kExtracted) {
    ++tally_.extracted;
  }
}

void Listing::not_found(std::string_view library, std::string_view item) {
  rt_.record(not_found_record(library, item));
}

void Listing::listline(std::uint16_t nr, const support::ModuleDescriptor& desc,
                       std::string_view action, std::string_view source) {
  support::increment16(rt_, linecount_);
  count(action);
  if (records()) {
    rt_.record(module_record(nr, desc, action, source));
    return;
  }
  if (linecount_ % kLinesPerPage == 0) {
    rt_.writeln();
    rt_.writeln(kColumnHeader);
    rt_.writeln();
  }
  std::string line;
  line.reserve(80);
  right_align(line, std::to_string(nr), kNrWidth);
  line += "  ";
  line += kind_word(desc.kind);
  line += rt_.shown(support::modulename(desc.name));
  line += "  ";
  line += datestr(desc.sourcedate);
  line += ':';
  line += timestr(desc.sourcetime);
  right_align(line, std::to_string(desc.version), kVersionWidth);
  std::string revision = "." + numstr(desc.revision) + "   ";
  line += std::string_view(revision).substr(0, kRevisionWidth);
  line += "    ";
  line += action.substr(0, kActionCapacity);
  rt_.writeln(line);
}

}  // namespace tarv
