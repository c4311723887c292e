// The main program of a job.
#include "main/main_body.h"

#include "support/error_report.h"

namespace tarv {

void MainBody::run() {
  rt_.linkexit([this] { mainexit(); });
  rt_.writeln(kBanner);
  rt_.writeln();
  rt_.writeln();
  rt_.writeln("--   end of job.");
  rt_.writeln();
  rt_.endjob(0);
}

void MainBody::fatal(std::string_view message, std::uint16_t code) {
  rt_.writeln(message.substr(0, 255));
  rt_.endjob(code);
}

void MainBody::mainexit() {
  support::reporterror(rt_, support_.objects(), support::kMainHeading);
}

}  // namespace tarv
