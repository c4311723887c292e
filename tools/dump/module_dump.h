// The walk over one file, module by module, as tarv reads a library, each module shown in
// the format asked for as it is walked, and how the walk ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dump/dump_options.h"
#include "dump/dump_streams.h"
#include "dump/input_reader.h"
#include "support/module_format.h"

namespace tarv::dump {

// The version of the JSON lines' form, in every JSON object tarvdump writes.
inline constexpr int kJsonSchema = 2;

// A module that can't be walked: what is wrong and where the module starts.
struct Complaint {
  std::string what;  // "truncated" or "malformed"
  std::uint64_t offset = 0;
  std::string detail;
};

enum class Ending { end_of_file, end_marker, long_word, malformed };

struct Totals {
  std::uint32_t modules = 0;
  Ending ending = Ending::end_of_file;
  std::uint64_t end_offset = 0;
  std::uint16_t end_word = 0;
  Complaint complaint;
  bool found = false;  // -p: the module was met (and written, unless the walk only measures)
  int read_error = 0;  // errno of a file that could not be read again, or of the digest
};

// What a walk shows of its file.
struct FileShowing {
  std::string file;        // the file's name, as its lines name it
  bool filenames = false;  // --names and --sums lines begin with "FILE: " (several files)
  bool measure = false;    // the walk only finds its end: nothing is written or digested
};

class ModuleDump {
 public:
  ModuleDump(InputReader& reader, const DumpOptions& options, const FileShowing& showing,
             const DumpStreams& streams)
      : in_(reader), options_(options), showing_(showing), streams_(streams) {}
  Totals walk();

 private:
  bool head(support::ModuleDescriptor& desc, Totals& totals);
  bool body(const support::ModuleDescriptor& desc, std::uint16_t& externals, std::uint16_t& links);
  bool fail(std::string what, std::string detail);
  bool cut(const std::string& part);
  bool chosen(std::uint32_t nr, const support::ModuleDescriptor& desc) const;
  bool digest();
  bool write_module();
  void print(std::uint32_t nr, const support::ModuleDescriptor& desc, std::uint16_t externals,
             std::uint16_t links);
  void print_line(std::uint32_t nr, const support::ModuleDescriptor& desc, std::uint16_t externals,
                  std::uint16_t links);
  void print_json(std::uint32_t nr, const support::ModuleDescriptor& desc, std::uint16_t externals,
                  std::uint16_t links);
  // A line of --names or --sums: after "FILE: " with several files, control bytes as "?"
  // on a terminal.
  void print_script_line(std::string text);
  std::string external_names() const;

  InputReader& in_;
  const DumpOptions& options_;
  const FileShowing& showing_;
  const DumpStreams& streams_;
  std::uint64_t start_ = 0;
  Complaint complaint_;
  std::vector<std::string> external_names_;  // of the module just walked, in file order
  std::string digest_;                       // of the module just walked, when shown
};

// A module name as tarv matches it: the name field up to its "#", without the blanks that
// fill it.
std::string plain_name(const support::ModuleDescriptor& desc);

// The ending of a walk as the last line of a listing, and as the last JSON object of a file.
void print_ending(const DumpStreams& streams, const std::string& file, const Totals& totals,
                  std::uint64_t size);
void print_json_ending(const DumpStreams& streams, const std::string& file, const Totals& totals,
                       std::uint64_t size);

}  // namespace tarv::dump
