// The listing on standard output: its head naming the operation and both libraries, the
// column header repeated every 60 module lines, one line for every module the update pass
// acted on, its descriptor fields in the words of support/descriptor_words.h. On a terminal,
// names are shown without their control bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "main/update_mode.h"
#include "platform/host.h"
#include "support/module_format.h"
#include "support/runtime.h"

namespace tarv {

inline constexpr std::string_view kColumnHeader =
    "      nr  kind      name          source date       version   changes";

// The action words of module lines.
inline constexpr std::string_view kInserted = "inserted";
inline constexpr std::string_view kDeleted = "deleted";
inline constexpr std::string_view kExtracted = "extracted";
inline constexpr std::string_view kAppended = "appended";

// "INSERT  ", "DELETE  " or "EXTRACT ".
std::string_view mode_word(UpdateMode mode);

// How many modules a job listed, by what it did to them.
struct JobTally {
  std::uint32_t replaced = 0;  // "inserted" in the listing
  std::uint32_t appended = 0;
  std::uint32_t deleted = 0;
  std::uint32_t extracted = 0;
};

// The listing, or with --json its records (main/job_records.h) in its place.
class Listing {
 public:
  explicit Listing(support::Runtime& rt) : rt_(rt) {}

  // The first lines of the head: an empty line and the line naming the operation and the
  // old library, with its full path and its file date and time. `old_name` is the name as
  // the user wrote it (completed). On a terminal, its control bytes are shown as "?", as
  // are those of the new library's name and of module names.
  void head_old(UpdateMode mode, std::string_view old_name, const platform::FileStamp& stamp);
  // The rest of the head, written once the new library has been created: the line naming
  // the new library, an empty line, the column header and an empty line.
  void head_new(std::string_view new_name);

  // One module line; before every 60th the column header again, between empty lines.
  // `action` is cut to 12 characters. The line count never wraps: run-time error 201.
  // `source`: the object file an inserted or appended module came from (for --json).
  void listline(std::uint16_t nr, const support::ModuleDescriptor& desc, std::string_view action,
                std::string_view source = {});
  // An /EXTRACT item that no module of `library` matched: a record with --json; the listing
  // says only how many.
  void not_found(std::string_view library, std::string_view item);

  std::uint16_t linecount() const { return linecount_; }
  const JobTally& tally() const { return tally_; }

 private:
  bool records() const { return rt_.switches().json; }
  void count(std::string_view action);

  support::Runtime& rt_;
  std::uint16_t linecount_ = 0;
  JobTally tally_;
  // The head's first part, kept for the job record, which head_new writes.
  UpdateMode mode_ = UpdateMode::extract;
  std::string old_name_;
  platform::FileStamp old_stamp_;
};

}  // namespace tarv
