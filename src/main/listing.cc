// The listing's head and its module lines.
#include "main/listing.h"

#include "support/descriptor_words.h"

namespace tarv {

using support::datestr;
using support::kindword;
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
constexpr std::string_view kNewlibIndent = "                   ";  // 19 blanks

void rightalign(std::string& line, std::string_view text, std::size_t width) {
  if (text.size() < width) line.append(width - text.size(), ' ');
  line += text;
}

}  // namespace

std::string_view modeword(UpdateMode mode) {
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

void Listing::headold(UpdateMode mode, std::string_view oldname, const platform::FileStamp& stamp) {
  std::string line = "--   TARV ";
  line += modeword(mode);
  line += " oldlib file: ";
  line += rt_.shown(rt_.host().fullpath(oldname));
  rightalign(line, std::to_string(stamp.year), kYearWidth);
  line += '-';
  line += std::to_string(stamp.month);
  line += '-';
  line += std::to_string(stamp.day);
  rightalign(line, std::to_string(stamp.hour), kHourWidth);
  line += ':';
  line += std::to_string(stamp.minute);
  rt_.writeln();
  rt_.writeln(line);
}

void Listing::headnew(std::string_view newname) {
  std::string line(kNewlibIndent);
  line += "newlib file: ";
  line += rt_.shown(rt_.host().fullpath(newname));
  rt_.writeln(line);
  rt_.writeln();
  rt_.writeln(kColumnHeader);
  rt_.writeln();
}

void Listing::listline(std::uint16_t nr, const support::ModuleDescriptor& desc,
                       std::string_view action) {
  support::increment16(rt_, linecount_);
  if (linecount_ % kLinesPerPage == 0) {
    rt_.writeln();
    rt_.writeln(kColumnHeader);
    rt_.writeln();
  }
  std::string line;
  line.reserve(80);
  rightalign(line, std::to_string(nr), kNrWidth);
  line += "  ";
  line += kindword(desc.kind);
  line += rt_.shown(support::modulename(desc.name));
  line += "  ";
  line += datestr(desc.sourcedate);
  line += ':';
  line += timestr(desc.sourcetime);
  rightalign(line, std::to_string(desc.version), kVersionWidth);
  std::string revision = "." + numstr(desc.revision) + "   ";
  line += std::string_view(revision).substr(0, kRevisionWidth);
  line += "    ";
  line += action.substr(0, kActionCapacity);
  rt_.writeln(line);
}

}  // namespace tarv
