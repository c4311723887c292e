// File names as DOS users write them, taken apart and expanded without asking the file
// system: the drive prefix, the split into directory, base name and extension, and the
// full path from the root in upper case as the listing prints it.
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarv::platform {

// The host's own limits on a file name, which the job takes as they are: a path of
// kHostPathMax bytes or more (PATH_MAX counts the terminating zero), or a part of it longer
// than kHostNameMax bytes, is refused by the host with ENAMETOOLONG, and the job reports that
// refusal like any other failure of the host. No name is cut.
inline constexpr std::size_t kHostPathMax = PATH_MAX;
inline constexpr std::size_t kHostNameMax = NAME_MAX;

// "\" and "/" both separate directories.
inline bool is_path_separator(char c) { return c == '\\' || c == '/'; }

// True when the name begins with a drive prefix: a letter A to Z (either case) and a colon.
// Drives mean nothing on this host; the resolver refuses such names with "Path not found".
bool has_drive(std::string_view name);

// Splits `name` into its directory (up to and including the last separator, together with a
// drive prefix when there is one), its base name and its extension (from the last dot of the
// last component on, the dot included). A last component "." or ".." is a base name without
// an extension; "lib." has the extension ".", which is not empty. No part is cut:
// "libraries.lib2" has the base name "libraries" and the extension ".lib2".
void split_name(std::string_view name, std::string& dir, std::string& base, std::string& ext);

// The full path of `name` from the root: made absolute from the directory `cwd` (a host
// path), "." and ".." resolved by the letters alone (".." of the root is the root), in upper
// case (A to Z), with "\" before every directory and the file name, e.g. "\TMP\WORK\OLD.P22".
// There are no drives on this host, so no drive letter is written; a name that carries a
// drive prefix names nothing here and comes back as written, in upper case with "\".
std::string expand_name(std::string_view name, std::string_view cwd);

// The name up to and including its last separator; empty when it has none.
std::string_view dir_part(std::string_view name);

// Letter case, of the ASCII letters only (A to Z and a to z; every other byte stays): names
// are compared and expanded in upper case, the parameters folded to lower case.
char upper_letter(char c);
std::string uppercase(std::string_view text);
std::string lowercase(std::string_view text);

}  // namespace tarv::platform
