// The parameters of a job: every command-line argument and PARAMIN token, classified once
// in the order met into the operation, the new library and work directory, the source path
// prefix, or the ordered list of items (object files, entries, "lib-" items). Values are kept
// whole, however long: a file name is taken up to the host's own limits, and one beyond them
// is refused by the host when it is used, never cut into another name. Only a PARAMIN token
// longer than kTokenCapacity loses its end, so that reading it takes bounded memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_names.h"
#include "platform/host.h"
#include "support/runtime.h"

namespace tarv::support {

// How deeply PARAMIN files may name further PARAMIN files before the job is stopped.
inline constexpr int kParaminNestingLimit = 16;

// The longest PARAMIN token kept: twice the longest path the host takes, and room for the
// longest keyword. What a token holds beyond it is read and dropped. Every name taken from a
// token that reaches the cut is then still too long for the host, which refuses it: a whole
// item, the name after "LIB-", "PARAMIN-" or "SOURCEPATH-", and of "=<newlib>-<workdir>"
// whichever of the two reaches it (when <newlib> is shorter than a path, <workdir> holds more
// than a path's length). A cut token is never taken for the shorter name it was cut to.
inline constexpr std::size_t kTokenCapacity = 2 * platform::kHostPathMax + 16;

// The item numbers 1 to a count, for a loop over the items: the loop ends after the last
// number even when the count is 65,535, the largest a 16-bit number can hold (a 16-bit loop
// variable that runs to "<= count" would wrap to 0 there and never end).
class ItemNumbers {
 public:
  class iterator {
   public:
    explicit iterator(std::uint32_t n) : n_(n) {}
    std::uint16_t operator*() const { return static_cast<std::uint16_t>(n_); }
    iterator& operator++() {
      ++n_;
      return *this;
    }
    bool operator==(const iterator&) const = default;

   private:
    std::uint32_t n_;
  };
  explicit ItemNumbers(std::uint16_t count) : count_(count) {}
  iterator begin() const { return iterator(1); }
  iterator end() const { return iterator(std::uint32_t{count_} + 1); }

 private:
  std::uint16_t count_;
};

class Parameters {
 public:
  explicit Parameters(Runtime& rt) : rt_(rt) {}

  // Takes every command-line argument and settles the work directory (the parameter part
  // of the support layer's start-up).
  void take_all();

  void takeparam(std::string_view p);
  void readparamin(std::string_view p);
  // The next token of the open PARAMIN file (its first kTokenCapacity characters); empty at
  // the end of the file.
  std::string readtoken();
  static void splitparam(std::string_view p, std::string& first, std::string& second);
  // Ends a directory with one "\" (none for the empty one, the current directory).
  static void fixslash(std::string& dir);
  void appenditem(std::string_view item);
  // The value of the environment variable `name`; with several matching entries, their
  // values joined (see parameters.cc).
  std::string findset(std::string_view name) const;
  // The i-th item (from 1); empty beyond the count.
  std::string paramitem(std::uint16_t i) const;

  std::uint16_t count() const { return static_cast<std::uint16_t>(items_.size()); }
  // The numbers of the items, 1 to count().
  ItemNumbers numbers() const { return ItemNumbers(count()); }
  const std::string& operation() const { return operation_; }
  const std::string& newlibname() const { return newlibname_; }
  const std::string& workdir() const { return workdir_; }
  const std::string& sourcepath() const { return sourcepath_; }
  // True when the command line holds no parameter or its first one is exactly "HELP".
  bool help_asked() const;
  bool paraminopen() const { return paramin_ != nullptr; }

  // Closes an open PARAMIN file; failures of the close are ignored.
  void close_paramin();

 private:
  // How diagnostics name the PARAMIN file `name` ("standard input" for the empty name).
  static std::string paramin_subject(std::string_view name);
  // Ends the job for the open PARAMIN file whose read failed with `code`.
  [[noreturn]] void paramin_unreadable(platform::ResultCode code);

  Runtime& rt_;
  std::vector<std::string> items_;
  std::string operation_;
  std::string newlibname_;
  std::string workdir_;
  std::string sourcepath_;
  std::vector<std::string> arguments_;
  std::unique_ptr<platform::TextSource> paramin_;
  std::string paramin_name_;            // of the open PARAMIN file, as the parameter names it
  bool paramin_ended_ = false;          // a Ctrl-Z was read: the file counts as ended
  std::uint32_t read_since_check_ = 0;  // PARAMIN characters read since the last check point
  int nesting_ = 0;
};

// Splits a command line into arguments the way a PARAMIN file is split into tokens: runs
// of characters above code 32.
std::vector<std::string> split_arguments(const std::vector<std::string>& args);

}  // namespace tarv::support
