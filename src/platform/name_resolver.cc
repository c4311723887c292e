// Resolving DOS-style names component by component, matching letter case as DOS does.
#include "platform/name_resolver.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "platform/file_names.h"

namespace tarv::platform {

namespace {

struct Components {
  bool absolute = false;
  bool trailing = false;  // the name ends with a separator: it names a directory
  std::vector<std::string> parts;
};

Components components(std::string_view name) {
  Components out;
  out.absolute = !name.empty() && is_path_separator(name[0]);
  out.trailing = !name.empty() && is_path_separator(name.back());
  std::size_t begin = 0;
  while (begin < name.size()) {
    std::size_t end = begin;
    while (end < name.size() && !is_path_separator(name[end])) ++end;
    if (end > begin) out.parts.emplace_back(name.substr(begin, end - begin));
    begin = end + 1;
  }
  return out;
}

}  // namespace

// The entry of directory `dir` (a prefix ending in "/", or empty for the current directory)
// that `part` names: itself when it exists as spelled, else the first entry in byte order
// that differs only in letter case, else nothing. `error` receives the errno of the failed
// look-up as spelled.
std::string NameResolver::find_entry(const std::string& dir, const std::string& part, int& error) {
  struct stat st {};
  if (::lstat((dir + part).c_str(), &st) == 0) {
    error = 0;
    return part;
  }
  error = errno;
  if (error != ENOENT) return {};
  const char* dir_path = dir.empty() ? "." : dir.c_str();
  struct stat dir_stat {};
  if (::stat(dir_path, &dir_stat) != 0) return {};
  DirectoryKey key{static_cast<std::uint64_t>(dir_stat.st_dev),
                   static_cast<std::uint64_t>(dir_stat.st_ino)};
  auto found = directories_.find(key);
  bool fresh = found == directories_.end() || found->second.seconds != dir_stat.st_mtim.tv_sec ||
               found->second.nanoseconds != dir_stat.st_mtim.tv_nsec;
  for (;;) {
    if (fresh) {
      DIR* stream = ::opendir(dir_path);
      if (!stream) return {};
      ++readings_;
      Directory read;
      read.seconds = dir_stat.st_mtim.tv_sec;
      read.nanoseconds = dir_stat.st_mtim.tv_nsec;
      while (const dirent* entry = ::readdir(stream)) {
        std::string candidate(entry->d_name);
        auto [slot, added] = read.entries.try_emplace(uppercase(candidate), candidate);
        if (!added && candidate < slot->second) slot->second = candidate;
      }
      ::closedir(stream);
      found = directories_.insert_or_assign(key, std::move(read)).first;
    }
    auto match = found->second.entries.find(uppercase(part));
    if (match == found->second.entries.end()) return {};
    // A match read earlier must still be there: another process may have removed it within
    // the same tick of the directory's clock.
    if (fresh || ::lstat((dir + match->second).c_str(), &st) == 0) return match->second;
    fresh = true;
  }
}

void NameResolver::changed(std::string_view path) {
  std::string dir(path);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  struct stat dir_stat {};
  if (::stat(dir.c_str(), &dir_stat) != 0) {
    directories_.clear();  // the directory cannot be told: forget them all
    return;
  }
  directories_.erase(DirectoryKey{static_cast<std::uint64_t>(dir_stat.st_dev),
                                  static_cast<std::uint64_t>(dir_stat.st_ino)});
}

namespace {

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

HostName NameResolver::resolve(std::string_view name) {
  if (has_drive(name)) return HostName{{}, ENOTDIR};
  Components walk = components(name);
  std::string path = walk.absolute ? "/" : "";
  for (std::size_t i = 0; i < walk.parts.size(); ++i) {
    const std::string& part = walk.parts[i];
    bool last = i + 1 == walk.parts.size();
    if (part == "." || part == "..") {
      path += part;
    } else {
      int error = 0;
      std::string entry = find_entry(path, part, error);
      if (entry.empty() && !last) return HostName{{}, error == ENOENT ? ENOTDIR : error};
      path += entry.empty() ? part : entry;
    }
    if (!last && !is_directory(path)) return HostName{{}, ENOTDIR};
    // A trailing separator stays: the host then refuses a file or a missing name as a file.
    if (!last || walk.trailing) path += "/";
  }
  return HostName{path, 0};
}

HostName resolve_name(std::string_view name) {
  NameResolver resolver;
  return resolver.resolve(name);
}

}  // namespace tarv::platform
