// The store's I/O report: printed when a store file operation failed; it closes every open
// store file and ends the job with the failure's code.
#include <string>

#include "store/store.h"
#include "support/io_messages.h"

namespace tarv::store {

void Store::storeiocheck(RecordFile& f, std::uint16_t n) {
  rt_.checkpoint();  // a job-ending signal or a lost standard output ends the job here
  if (iostatus_ == platform::kOk) return;
  rt_.writeln();
  rt_.write("** Vellum I/O Error ");
  rt_.write(std::to_string(iostatus_));
  rt_.write("   ");
  // A code without a text gets no line end: "File " follows on the same line.
  if (auto text = support::iomessage(iostatus_)) rt_.writeln(*text);
  rt_.write("File ");
  rt_.writeln(f.name);
  rt_.write(" Record ");
  rt_.writeln(std::to_string(n));
  closestorefiles();  // no header record is written
  rt_.writeln(" Program terminated.");
  rt_.endjob(iostatus_);
}

}  // namespace tarv::store
