// DOS-style names resolved to host paths on a POSIX file system, where letter case matters
// and DOS users' names arrive folded to lower case.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarv::platform {

// A name as the host knows it, or why it names nothing.
struct HostName {
  std::string path;  // the host path, "/" between directories
  int error = 0;     // an errno value when the name cannot reach a file, else 0
};

// Resolves a DOS-style name:
// 1. A drive prefix ("c:", see has_drive) means nothing here: error ENOTDIR, which the
//    result codes report as 3 "Path not found", for every operation.
// 2. "\" and "/" both separate directories.
// 3. A component that exists as spelled is taken as spelled. Otherwise the entries of its
//    directory are searched for names equal to it but for letter case (A to Z); when several
//    match, the first of them in byte order of the names wins ("ABC" before "Abc" before
//    "abc"), so the same tree always gives the same file.
// 4. A directory of the path that matches nothing, or that is no directory, gives ENOTDIR;
//    other failures to look at it (a directory that may not be searched) give their errno.
// 5. A last component that matches nothing keeps its spelling: opening it then fails with
//    ENOENT ("File not found"), creating it makes that name.
// "." and ".." are left to the host.
// A resolver reads a directory once for its searches by letter case and keeps what it read:
// the host that owns it tells it of every entry the job creates, removes or renames (changed),
// and a directory whose modification time has moved since it was read is read again.
class NameResolver {
 public:
  HostName resolve(std::string_view name);
  // The job created, removed or renamed the host path `path`: its directory is read again
  // when it is next searched.
  void changed(std::string_view path);
  // Directory readings so far (for tests).
  int readings() const { return readings_; }

 private:
  struct Directory {
    std::int64_t seconds = 0;  // the modification time when it was read
    std::int64_t nanoseconds = 0;
    // Upper-case name -> the first entry in byte order with those letters.
    std::unordered_map<std::string, std::string> entries;
  };
  // Directories by device and inode, so that every spelling of one is one reading.
  using DirectoryKey = std::pair<std::uint64_t, std::uint64_t>;

  std::string find_entry(const std::string& dir, const std::string& part, int& error);

  std::map<DirectoryKey, Directory> directories_;
  int readings_ = 0;
};

// Resolves one name with a resolver of its own.
HostName resolve_name(std::string_view name);

}  // namespace tarv::platform
