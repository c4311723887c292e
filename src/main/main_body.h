// The main program: banner, the two phases of a job, the end-of-job line, and its exit
// routine mainexit, which closes what the job left open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/runtime.h"
#include "support/support_layer.h"

namespace tarv {

inline constexpr std::string_view kBanner = "       TARV version 1.16,   1990.05.30   ";

class MainBody {
 public:
  MainBody(support::Runtime& rt, support::SupportLayer& support) : rt_(rt), support_(support) {}

  // Runs the job to its end; ends it through support::JobEnd.
  [[noreturn]] void run();
  // Writes `message` and ends the job with `code`.
  [[noreturn]] void fatal(std::string_view message, std::uint16_t code);
  void mainexit();

 private:
  support::Runtime& rt_;
  support::SupportLayer& support_;
};

}  // namespace tarv
