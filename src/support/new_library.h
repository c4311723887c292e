// The new library from its creation to its end: a file created beside its target, written
// through file(), and then either kept under the target's name or discarded.
//
// Rules of the new library:
//  1. It is created once (create), in the directory of its target; until then there is
//     nothing to keep or discard.
//  2. It is written only while open: from create to complete.
//  3. complete comes before keep: the file's bytes reach the disk. The job closes its other
//     files between the two, so that a failure there still leaves the target as it was.
//  4. keep writes out the listing first; only then does the file take its final mode and a
//     name of its own and close, and take the target's name and make that last (a job
//     killed while its standard output holds it up leaves nothing); from the rename on it is the
//     target, and nothing removes it. A new library made from a file the job holds (an
//     update in place) takes the target's name only while the name still holds that file:
//     when another program has put a file there meanwhile, keep ends the job with a report
//     and leaves both, the new library under its own name; likewise when another program's
//     file stands under the new library's own name. From just before the move to the job's
//     end the job-ending signals are held (Runtime::hold_signals): a job whose new library
//     took the target's name ends with the code of its own outcome, and one whose move did
//     not happen ends by a signal held meanwhile.
//  5. Every other way out is discard: an open file is closed quietly and whatever has the
//     temporary name is removed. discard leaves a kept or a left library alone and may be
//     called again.
//  6. temp_name is the name the file stands under while it has one of its own: from create
//     (a host that cannot make a file without a name names it there, see
//     Host::create_temp) or from keep, until the rename or discard, which clear it.
//  7. Moves and removals go through the place that create gave: the directory the target
//     is in, held from the creation on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/object_file.h"

namespace tarv::support {

class NewLibrary {
 public:
  explicit NewLibrary(ObjectAccess& access) : file_(access) {}
  NewLibrary(const NewLibrary&) = delete;
  NewLibrary& operator=(const NewLibrary&) = delete;

  // The file to write, open under the target's name as the user wrote it (the reports name
  // it so). Only while open (rule 2).
  ObjectFile& file();
  const std::string& temp_name() const { return temp_name_; }

  // Creates the file beside `target`. `source`: the lock on the library the new one is
  // made from, which an update in place holds (see Host::create_temp); nullptr otherwise. A
  // failure ends the job through the I/O error report.
  void create(std::string_view target, const platform::HostLock* source);
  // Rule 3: the data sync.
  void complete();
  // Rule 4: the listing written out, final mode and name, close, the check that the target
  // is still the file read, the rename over the target, the directory sync.
  void keep();
  // Rule 5; reports nothing.
  void discard();

 private:
  // Ends the job with the I/O error report (5) and a line that names the target and the new
  // library's own name, and leaves both: a move that another program's file refused.
  [[noreturn]] void leave(platform::MoveRefusal why);

  enum class State : std::uint8_t { none, open, completed, kept, left, discarded };

  ObjectFile file_;
  std::string target_;
  std::string temp_name_;
  std::unique_ptr<platform::NewFilePlace> place_;
  State state_ = State::none;
};

}  // namespace tarv::support
