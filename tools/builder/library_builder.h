// Builds KT7740 object files and libraries for tests and samples, from ModulePlan records
// in code or from a short text description (the format is described at build_from_text).
// Bytes that the format does not interpret (rest of descriptor, pages, items, links) are
// filled with a pattern that differs from module to module, so a copy that shifts, drops
// or repeats bytes shows. Needs nothing of the test framework: the installed tarvmake is
// built on it. Its names are in tarv::testkit, beside the test helpers that use it most.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/module_format.h"

namespace tarv::testkit {

struct ExternalPlan {
  std::string name{};  // the 12-byte external name, filled with blanks
  std::uint16_t first_items = 0;
  std::uint16_t second_items = 0;
};

struct ModulePlan {
  std::uint16_t kind = 1;
  // The module name: the field holds it followed by "#" and blanks (a name of 12 characters
  // fills the field). With `raw_name` the field is `name` as written, filled with blanks.
  std::string name{};
  bool raw_name = false;
  std::optional<std::uint16_t> desclength{};  // default: 10 for kind 0, else 44
  std::uint16_t pagecount = 1;
  std::uint16_t pagelength = 0;
  std::uint16_t lastpagelength = 0;
  std::uint16_t sourcedate = 0;
  std::uint16_t sourcetime = 0;
  std::uint8_t version = 0;
  std::uint8_t revision = 0;
  std::array<std::uint16_t, support::kReservedAWords> reserved_a{};
  std::array<std::uint16_t, support::kReservedBWords> reserved_b{};
  std::vector<ExternalPlan> externals{};
  std::optional<std::uint16_t> externalcount{};  // count word to write instead of the real one
  std::uint16_t linkcount = 0;
  // Kind 0: write the body after the ten bytes, as in an object file (a library's SUM
  // entry is the ten bytes alone).
  bool sum_body = false;
  std::optional<std::size_t> cut{};  // keep only the module's first `cut` bytes
};

// The name field of a plan.
support::NameBlock name_field(const ModulePlan& plan);
// The descriptor that the plan's module starts with.
support::ModuleDescriptor descriptor_of(const ModulePlan& plan);
// The bytes of one module; `seed` chooses the filler pattern.
std::string build_module(const ModulePlan& plan, std::uint32_t seed = 0);
// The modules one after the other (module i with seed i), then the end marker if asked.
std::string build_library(const std::vector<ModulePlan>& modules, bool end_marker = true);

// A description that can't be read; `line` counts from 1.
class DescriptionError : public std::runtime_error {
 public:
  DescriptionError(std::size_t line, const std::string& what)
      : std::runtime_error(what), line_(line) {}
  std::size_t line() const { return line_; }

 private:
  std::size_t line_;
};

// Builds a file from a text description, one item a line (throws DescriptionError):
//
//   # a comment; blank lines are ignored; a "#" after a blank starts a comment as well
//   module KIND [NAME] [KEY=VALUE ...]    one module
//   bytes HEX ...                         raw bytes, e.g. "bytes 7d 01 00" or "bytes 7d0100"
//   end                                   the end marker (a zero word)
//
// KIND is sum, program, procedure, function, data (0, 1, 2, 3, 6) or a number. NAME is the
// module name; a NAME holding "#", or written in double quotes, is the whole name field as
// written ("  ab#x" keeps its blanks). Keys, all optional:
//   desc=N           desclength (default 10 for sum, else 44)
//   pages=C/L/T      pagecount, pagelength, lastpagelength (default 1/0/0)
//   date=Y-M-D       source date, or date=N for the raw word (decimal or 0x hex)
//   time=H:M         source time, or time=N
//   version=V.R      version and revision
//   ext=E[,E...]     externals, each NAME:A:B (A first items, B second items) or
//                    N*NAME:A:B for N equal ones
//   extcount=N       the external count word, when it is to differ from the list
//   links=N          link count
//   spare=W,...      the eight uninterpreted words (offsets 22-32 and 40-42)
//   body=yes         a sum module with a body, as in an object file
//   cut=N            only the first N bytes of the module
std::string build_from_text(std::string_view text);

}  // namespace tarv::testkit
