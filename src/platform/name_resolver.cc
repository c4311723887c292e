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
  out.absolute = !name.empty() && ispathseparator(name[0]);
  out.trailing = !name.empty() && ispathseparator(name.back());
  std::size_t begin = 0;
  while (begin < name.size()) {
    std::size_t end = begin;
    while (end < name.size() && !ispathseparator(name[end])) ++end;
    if (end > begin) out.parts.emplace_back(name.substr(begin, end - begin));
    begin = end + 1;
  }
  return out;
}

// The entry of directory `dir` (a prefix ending in "/", or empty for the current directory)
// that `part` names: itself when it exists as spelled, else the first entry in byte order
// that differs only in letter case, else nothing. `error` receives the errno of the failed
// look-up as spelled.
std::string findentry(const std::string& dir, const std::string& part, int& error) {
  struct stat st {};
  if (::lstat((dir + part).c_str(), &st) == 0) {
    error = 0;
    return part;
  }
  error = errno;
  if (error != ENOENT) return {};
  std::string best;
  DIR* stream = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!stream) return {};
  while (const dirent* entry = ::readdir(stream)) {
    std::string_view candidate(entry->d_name);
    if (sameletters(candidate, part) && (best.empty() || candidate < best)) best = candidate;
  }
  ::closedir(stream);
  return best;
}

bool isdirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

HostName resolvename(std::string_view name) {
  if (hasdrive(name)) return HostName{{}, ENOTDIR};
  Components walk = components(name);
  std::string path = walk.absolute ? "/" : "";
  for (std::size_t i = 0; i < walk.parts.size(); ++i) {
    const std::string& part = walk.parts[i];
    bool last = i + 1 == walk.parts.size();
    if (part == "." || part == "..") {
      path += part;
    } else {
      int error = 0;
      std::string entry = findentry(path, part, error);
      if (entry.empty() && !last) return HostName{{}, error == ENOENT ? ENOTDIR : error};
      path += entry.empty() ? part : entry;
    }
    if (!last && !isdirectory(path)) return HostName{{}, ENOTDIR};
    // A trailing separator stays: the host then refuses a file or a missing name as a file.
    if (!last || walk.trailing) path += "/";
  }
  return HostName{path, 0};
}

}  // namespace tarv::platform
