// File names taken apart and expanded by their letters alone.
#include "platform/file_names.h"

#include <vector>

namespace tarv::platform {

std::string_view dir_part(std::string_view name) {
  // The index stays one past the character looked at, so the unsigned count stops at 0 without
  // wrapping. The result is a view into the caller's text and lives no longer than that.
  for (std::size_t i = name.size(); i > 0; --i) {
    if (is_path_separator(name[i - 1])) return name.substr(0, i);
  }
  return {};
}

char upper_letter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string uppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper_letter(c);
  return out;
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool has_drive(std::string_view name) {
  if (name.size() < 2 || name[1] != ':') return false;
  char letter = upper_letter(name[0]);
  return letter >= 'A' && letter <= 'Z';
}

void split_name(std::string_view name, std::string& dir, std::string& base, std::string& ext) {
  std::size_t dir_length = dir_part(name).size();
  // Without a separator the drive prefix alone is the directory: "c:x.lib" splits into "c:", "x"
  // and ".lib".
  if (dir_length == 0 && has_drive(name)) dir_length = 2;
  std::string_view last = name.substr(dir_length);
  std::size_t dot = (last == "." || last == "..") ? std::string_view::npos : last.rfind('.');
  dir = std::string(name.substr(0, dir_length));
  base = std::string(last.substr(0, dot));
  // The test is needed because substr throws for a start of npos, while as a length, in the line
  // above, npos takes the whole component.
  ext = dot == std::string_view::npos ? std::string() : std::string(last.substr(dot));
}

std::string expand_name(std::string_view name, std::string_view cwd) {
  std::string out;
  if (has_drive(name)) {
    out = uppercase(name);
    for (char& c : out) {
      if (c == '/') c = '\\';
    }
    return out;
  }
  // For example, "..\old.p22" in "/tmp/work" becomes "/tmp/work/..\old.p22"; the loop below drops
  // "work" at the ".." and the result is "\TMP\OLD.P22".
  std::string path = (!name.empty() && is_path_separator(name[0]))
                         ? std::string(name)
                         : std::string(cwd) + "/" + std::string(name);
  std::vector<std::string> parts;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = begin;
    while (end < path.size() && !is_path_separator(path[end])) ++end;
    std::string_view part = std::string_view(path).substr(begin, end - begin);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    begin = end + 1;
  }
  for (const std::string& part : parts) out += "\\" + uppercase(part);
  // With no parts left the path is the root itself, which the loop above would leave as an empty
  // string.
  return out.empty() ? "\\" : out;
}

}  // namespace tarv::platform
