// File names taken apart and expanded by their letters alone.
#include "platform/file_names.h"

#include <vector>

namespace tarv::platform {

std::string_view dirpart(std::string_view name) {
  for (std::size_t i = name.size(); i > 0; --i) {
    if (ispathseparator(name[i - 1])) return name.substr(0, i);
  }
  return {};
}

char upperletter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string uppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upperletter(c);
  return out;
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool hasdrive(std::string_view name) {
  if (name.size() < 2 || name[1] != ':') return false;
  char letter = upperletter(name[0]);
  return letter >= 'A' && letter <= 'Z';
}

void splitname(std::string_view name, std::string& dir, std::string& base, std::string& ext) {
  std::size_t dirlength = dirpart(name).size();
  if (dirlength == 0 && hasdrive(name)) dirlength = 2;
  std::string_view last = name.substr(dirlength);
  std::size_t dot = (last == "." || last == "..") ? std::string_view::npos : last.rfind('.');
  dir = std::string(name.substr(0, dirlength));
  base = std::string(last.substr(0, dot));
  ext = dot == std::string_view::npos ? std::string() : std::string(last.substr(dot));
}

std::string expandname(std::string_view name, std::string_view cwd) {
  std::string out;
  if (hasdrive(name)) {
    out = uppercase(name);
    for (char& c : out) {
      if (c == '/') c = '\\';
    }
    return out;
  }
  std::string path = (!name.empty() && ispathseparator(name[0]))
                         ? std::string(name)
                         : std::string(cwd) + "/" + std::string(name);
  std::vector<std::string> parts;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = begin;
    while (end < path.size() && !ispathseparator(path[end])) ++end;
    std::string_view part = std::string_view(path).substr(begin, end - begin);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    begin = end + 1;
  }
  for (const std::string& part : parts) out += "\\" + uppercase(part);
  return out.empty() ? "\\" : out;
}

}  // namespace tarv::platform
