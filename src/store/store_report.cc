// The store's I/O report: printed when a store file operation failed; it closes every open
// store file and ends the job with the failure's code.
#include <string>

#include "store/store.h"
#include "support/io_messages.h"

namespace tarv::store {

void Store::storeiocheck(RecordFile& f, std::uint16_t n) {
  rt_.checkpoint();  // a job-ending signal or a lost standard output ends the job here
  if (iostatus_ == platform::kOk) return;
  // Taken before the closes below, which may fail anew and forget the file's name.
  const std::string words = rt_.host().failure_words(iostatus_);
  const std::string name = f.name;
  // A code without a text gets no line end: "File " follows on the same line.
  support::write_io_head(rt_, "** Vellum I/O Error ", iostatus_);
  const std::string record = std::to_string(n);
  support::write_report_end(rt_, {{"File ", f.name}, {" Record ", record}},
                            [this] { close_store_files(); });  // no header record is written
  rt_.diagnose(name, words);
  rt_.end_job(iostatus_);
}

}  // namespace tarv::store
