// What the robustness tests share: the end word of a library, running tarv as a child in a
// scratch directory, and the check that a job which ended left the old library, the object
// files and whatever had the new library's name as they were, and no temporary file behind.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/coding.h"
#include "testkit/child_process.h"
#include "testkit/module_fixtures.h"
#include "testkit/testkit.h"

namespace tarv::testkit {

// A word of a library: high byte first.
inline std::string word(std::uint16_t w) {
  std::string bytes;
  support::append_high16(bytes, w);
  return bytes;
}

inline const std::string kEndWord = word(0);

// The files of a directory, by name, with their bytes (directories as "<dir>", named pipes
// as "<fifo>").
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      files[name] = "<dir>";
    } else if (entry.is_fifo()) {
      files[name] = "<fifo>";
    } else {
      files[name] = read_file(entry.path().string());
    }
  }
  return files;
}

// The output from the first line that begins with "*" or "!" (a message or a report), or
// the empty string when there is none.
inline std::string from_message(const std::string& output) {
  for (std::size_t at = 0; at < output.size();) {
    if (output[at] == '*' || output[at] == '!') return output.substr(at);
    std::size_t next = output.find('\n', at);
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return {};
}

// After a job that ended abnormally: every file that was there before is byte-identical and
// nothing else appeared (the work files have no names, nor has the new library until it is
// complete).
inline void expect_untouched(const std::map<std::string, std::string>& before,
                             const std::map<std::string, std::string>& after) {
  for (const auto& [name, bytes] : before) {
    auto found = after.find(name);
    ASSERT_NE(found, after.end()) << name << " is gone";
    EXPECT_TRUE(found->second == bytes) << name << " was changed";
  }
  for (const auto& [name, bytes] : after) {
    EXPECT_TRUE(before.count(name)) << name << " was left behind";
  }
}

// Options for the tarv program as a child in the scratch directory `dir`, which is its work
// directory too, with standard input held open until wait() and an optional limit on the
// size of the files it writes.
inline ChildOptions in_job(const std::string& dir, std::optional<rlim_t> file_size = std::nullopt) {
  return {.env = {"TARVWORK=" + dir}, .cwd = dir, .hold_input = true, .file_size = file_size};
}

}  // namespace tarv::testkit
