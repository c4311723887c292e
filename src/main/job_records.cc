// The records of --json.
#include "main/job_records.h"

#include <cstdio>
#include <optional>

#include "support/descriptor_words.h"
#include "support/json_text.h"

namespace tarv {

using support::JsonRecord;

namespace {

// The operation as the listing's head names it, in lower case: "insert", "delete",
// "extract".
std::string operation_word(UpdateMode mode) {
  std::string word(mode_word(mode));
  word.erase(word.find_last_not_of(' ') + 1);
  for (char& c : word) c = static_cast<char>(c - 'A' + 'a');
  return word;
}

// The listing's action word as a record says it: a module that took an old one's place
// was replaced.
std::string_view action_word(std::string_view action) {
  return action == kInserted ? std::string_view("replaced") : action;
}

std::optional<std::string> present(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// A text without the blanks that fill it at its end.
std::string_view trimmed(std::string_view text) {
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

}  // namespace

std::string job_record(UpdateMode mode, const RecordedLibrary& old_library,
                       const platform::FileStamp& stamp, const RecordedLibrary& new_library) {
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d", stamp.year, stamp.month, stamp.day,
                stamp.hour, stamp.minute);
  return JsonRecord("job")
      .text("operation", operation_word(mode))
      .text("old", old_library.name)
      .text("oldpath", old_library.path)
      .text("olddate", date)
      .text("new", new_library.name)
      .text("newpath", new_library.path)
      .line();
}

std::string module_record(std::uint16_t nr, const support::ModuleDescriptor& desc,
                          std::string_view action, std::string_view source) {
  return JsonRecord("module")
      .number("number", nr)
      .number("kind", desc.kind)
      .maybe_text("kindname", present(trimmed(support::kind_word(desc.kind))))
      .text("name", trimmed(support::modulename(desc.name)))
      .text("date", support::datestr(desc.sourcedate))
      .text("time", support::timestr(desc.sourcetime))
      .maybe_text("isodate", present(support::iso_datetime(desc.sourcedate, desc.sourcetime)))
      .text("version", std::to_string(desc.version) + "." + support::numstr(desc.revision))
      .text("action", action_word(action))
      .maybe_text("object", present(source))
      .line();
}

std::string not_found_record(std::string_view library, std::string_view item) {
  return JsonRecord("notfound").text("library", library).text("item", item).line();
}

std::string end_record(const JobOutcome& outcome) {
  return JsonRecord("end")
      .number("code", outcome.code)
      .flag("kept", outcome.kept)
      .flag("dryrun", outcome.dry_run)
      .number("replaced", outcome.tally.replaced)
      .number("appended", outcome.tally.appended)
      .number("deleted", outcome.tally.deleted)
      .number("extracted", outcome.tally.extracted)
      .number("notfound", outcome.not_found)
      .number("warnings", outcome.warnings)
      .line();
}

}  // namespace tarv
