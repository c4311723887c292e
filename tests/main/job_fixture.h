// A scratch directory with libraries and object files built from fixture modules, and the
// expected text of a job's listing head, for tests that run the real tarv program.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "testkit/module_fixtures.h"
#include "testkit/testkit.h"

namespace tarv::testkit {

class JobTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir / name; }
  // Writes a file of modules; `seed` makes its bytes differ from other files' modules.
  std::string write_modules(const std::string& name, const std::vector<ModulePlan>& plans,
                            bool end_marker, std::uint32_t seed = 0) {
    std::string bytes = bytes_of(plans, seed);
    if (end_marker) bytes += std::string(2, '\0');
    write_file(path(name), bytes);
    return bytes;
  }
  JobResult tarv(const std::vector<std::string>& args, const std::string& input = {}) {
    return run_program(args, {"TARVWORK=" + dir.path().string()}, input, dir.path().string());
  }
  // The head of the listing (after the banner and any warnings) for `mode` ("INSERT  " ...) on
  // libraries in the scratch directory.
  std::string head(const std::string& mode, const std::string& old_name,
                   const std::string& new_name) const {
    struct stat st {};
    ::stat(path(old_name).c_str(), &st);
    std::tm local{};
    ::localtime_r(&st.st_mtime, &local);
    auto full = [&](const std::string& name) {
      std::string text = path(name);
      for (char& c : text) c = c == '/' ? '\\' : static_cast<char>(std::toupper(c));
      return text;
    };
    char when[64];
    std::snprintf(when, sizeof when, "%7d-%d-%d%3d:%d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    return "\n--   TARV " + mode + " oldlib file: " + full(old_name) + when + "\n" +
           std::string(19, ' ') + "newlib file: " + full(new_name) + "\n\n" +
           "      nr  kind      name          source date       version   changes\n\n";
  }
  static std::string line(int nr, const std::string& kind, const std::string& name,
                          const std::string& action) {
    char number[16];
    std::snprintf(number, sizeof number, "%8d", nr);
    return std::string(number) + "  " + kind + name + "  1990.05.30:14.25   1.2      " + action +
           "\n";
  }
  static constexpr const char* kBanner = "       TARV version 1.16,   1990.05.30   \n\n";
  static constexpr const char* kEnd = "\n--   end of job.\n\n";

  TempDir dir;
};

}  // namespace tarv::testkit
