// Classification of parameters, PARAMIN files and the environment lookup.
#include "support/parameters.h"

#include <algorithm>

#include "support/exit_codes.h"

namespace tarv::support {

namespace {

constexpr std::string_view kParamin = "paramin-";
constexpr std::string_view kSourcepath = "sourcepath-";
constexpr int kCtrlZ = 26;
// Heap bytes of one list node: a link, a length byte and room for an item of 79 characters,
// or for the whole item when it is longer.
constexpr std::uint32_t kParamNodeLink = 4 + 1;
constexpr std::size_t kParamNodeRoom = 79;
// A PARAMIN file is read with a check point (a job-ending signal ends the job there) every
// so many characters, so that a file that never ends, or ends only after a long time, can
// still be stopped.
constexpr std::uint32_t kParaminCheckInterval = 4096;

// Tokens of the command line and of PARAMIN files are separated by blanks and control
// characters (not to be mixed up with the path separators "\" and "/" of file names).
bool is_token_separator(int c) { return c <= 32; }

// An operation word that holds a path's marks ("/", "\", ".") is a path written with "/"
// at its start, which the parameters take for the operation.
bool looks_like_path(std::string_view operation) {
  return operation.find_first_of("/\\.") != std::string_view::npos;
}

// The hint for such a parameter `p`: how to write it as a path.
std::string path_hint(std::string_view p) {
  std::string path(p);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return "taken as the operation (a parameter that begins with \"/\" is one): write the path "
         "as " +
         path + " or through SOURCEPATH-";
}

}  // namespace

std::vector<std::string> split_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& arg : args) {
    std::string current;
    for (char c : arg) {
      if (is_token_separator(static_cast<unsigned char>(c))) {
        if (!current.empty()) out.push_back(std::move(current));
        current.clear();
      } else {
        current += c;
      }
    }
    if (!current.empty()) out.push_back(std::move(current));
  }
  return out;
}

void Parameters::take_all() {
  items_.clear();
  newlibname_.clear();
  operation_.clear();
  workdir_.clear();
  arguments_ = split_arguments(rt_.process().args);
  for (const auto& argument : arguments_) takeparam(argument);
  if (workdir_.empty()) workdir_ = findset("TARVWORK");
  fixslash(workdir_);
}

bool Parameters::help_asked() const { return arguments_.empty() || arguments_.front() == "HELP"; }

void Parameters::takeparam(std::string_view p) {
  std::string text = platform::lowercase(p);
  if (text.starts_with(kParamin)) {
    readparamin(text);
  } else if (text.starts_with(kSourcepath)) {
    sourcepath_ = text.substr(kSourcepath.size());
    if (sourcepath_ == ".") sourcepath_.clear();
    fixslash(sourcepath_);
  } else if (text.starts_with("=")) {
    splitparam(text, newlibname_, workdir_);
  } else if (text.starts_with("/")) {
    std::string scratch;
    splitparam(text, operation_, scratch);
    if (looks_like_path(operation_)) rt_.diagnose(p, path_hint(p));
  } else {
    std::size_t dash = text.find('-');
    std::size_t at = dash == std::string::npos ? 0 : dash + 1;
    text.insert(at, sourcepath_);
    appenditem(text);
  }
}

void Parameters::splitparam(std::string_view p, std::string& first, std::string& second) {
  std::size_t dash = p.find('-');
  std::string_view rest = p.size() > 1 ? p.substr(1) : std::string_view{};
  if (dash == std::string_view::npos) {
    first = std::string(rest);
    return;
  }
  first = std::string(p.substr(1, dash - 1));
  std::string_view after = p.substr(dash + 1);
  second = std::string(after.substr(0, after.find('-')));
}

void Parameters::fixslash(std::string& dir) {
  while (!dir.empty() && dir.back() == '\\') dir.pop_back();
  if (!dir.empty()) dir += '\\';
}

void Parameters::appenditem(std::string_view item) {
  const std::size_t room = std::max(item.size(), kParamNodeRoom);
  if (!rt_.heap().take(static_cast<std::uint32_t>(kParamNodeLink + room))) {
    rt_.run_error(kHeapOverflow);
  }
  if (items_.size() >= 0xFFFF) rt_.run_error(kOutOfRange);
  items_.emplace_back(item);
}

std::string Parameters::paramitem(std::uint16_t i) const {
  if (i == 0 || i > items_.size()) return {};
  return items_[i - 1];
}

void Parameters::close_paramin() {
  paramin_.reset();
  paramin_ended_ = false;
}

std::string Parameters::paramin_subject(std::string_view name) {
  return name.empty() ? std::string("standard input") : std::string(name);
}

void Parameters::readparamin(std::string_view p) {
  std::size_t dash = p.find('-');
  std::string name(dash == std::string_view::npos ? std::string_view{} : p.substr(dash + 1));
  // There is one PARAMIN file at a time: a PARAMIN item inside a PARAMIN file closes the
  // outer file, whose tokens after that item are then never read (readtoken finds no file
  // once the inner one is done). Only the nesting count carries over. The tokens left are
  // counted and dropped, for the warning that says so; standard input named inside itself
  // is read on where it stands, and loses nothing.
  if (paramin_ && !(name.empty() && paramin_name_.empty())) {
    std::uint64_t left = 0;
    while (!readtoken().empty()) ++left;
    if (left > 0) {
      rt_.warn(paramin_subject(paramin_name_),
               "nested PARAMIN file " + paramin_subject(name) +
                   " ends it; tokens after it not read: " + std::to_string(left));
    }
  }
  close_paramin();
  if (nesting_ >= kParaminNestingLimit) {
    rt_.writeln("!!  Paramin files nested more than " + std::to_string(kParaminNestingLimit) +
                " deep at " + name + " (does a PARAMIN file name itself?)");
    rt_.diagnose(
        name, "PARAMIN files nested more than " + std::to_string(kParaminNestingLimit) + " deep");
    rt_.end_job(kExitParaminNesting);
  }
  // A PARAMIN file is read to its end: a pipe or a device, which may never end, is refused
  // before it is opened (and by the open itself, should it stand there only by then).
  platform::Host& host = rt_.host();
  auto refuse_unless_file = [&] {
    if (name.empty() || host.file_kind(name) != platform::FileKind::other) return;
    rt_.writeln("!!  Paramin file " + name + "  not a regular file.");
    rt_.diagnose(name, "not a regular file");
    rt_.end_job(kExitInputNotFile);
  };
  refuse_unless_file();
  if (platform::ResultCode code = host.open_text(name, paramin_);
      code != platform::kOk || !paramin_) {
    paramin_.reset();
    refuse_unless_file();
    rt_.writeln("!!  Paramin file " + name + "  not found.");
    rt_.diagnose(paramin_subject(name),
                 "cannot open the PARAMIN file: " +
                     host.failure_words(code != platform::kOk ? code : platform::kFileNotFound));
    rt_.end_job(kExitMissingFile);
  }
  paramin_name_ = name;
  ++nesting_;
  for (;;) {
    std::string token = readtoken();
    if (token.empty()) break;
    takeparam(token);
  }
  --nesting_;
  close_paramin();
}

void Parameters::paramin_unreadable(platform::ResultCode code) {
  // A file cut short by a failing read is not a shorter list: taken as it is, it would drop
  // the items after the failure (and a library updated in place would lose its modules).
  // The listing keeps the words of a PARAMIN file that cannot be used; standard error says
  // what the host said, and the job ends with the host's result code, as for any file.
  const std::string name = paramin_name_;
  close_paramin();
  rt_.writeln("!!  Paramin file " + name + "  not found.");
  rt_.diagnose(paramin_subject(name),
               "cannot read the PARAMIN file: " + rt_.host().failure_words(code));
  rt_.end_job(code);
}

std::string Parameters::readtoken() {
  auto next = [this]() -> int {
    if (!paramin_ || paramin_ended_) return -1;
    if (++read_since_check_ == kParaminCheckInterval) {
      read_since_check_ = 0;
      rt_.checkpoint();
    }
    int c = paramin_->get();
    if (c < 0) {
      rt_.checkpoint();  // a read that a job-ending signal ended ends the job here
      if (platform::ResultCode code = paramin_->failure(); code != platform::kOk) {
        paramin_unreadable(code);
      }
      paramin_ended_ = true;
      return -1;
    }
    if (c == kCtrlZ) {
      paramin_ended_ = true;
      return -1;
    }
    return c;
  };
  std::string token;
  int c = next();
  while (c >= 0 && is_token_separator(c)) c = next();
  while (c >= 0 && !is_token_separator(c)) {
    if (token.size() < kTokenCapacity) token += static_cast<char>(c);
    c = next();
  }
  return token;
}

std::string Parameters::findset(std::string_view name) const {
  // An entry matches when its name, kept to its capital letters and digits, is `name`
  // ("TARV_WORK" matches "TARVWORK", "tarvwork" does not). Every matching entry adds its
  // value: the values are joined in the order of the environment.
  std::string result;
  for (const auto& entry : rt_.process().env) {
    std::size_t equals = entry.find('=');
    std::string_view entry_name = std::string_view(entry).substr(0, equals);
    std::string key;
    for (char c : entry_name) {
      if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) key += c;
    }
    if (key != name || equals == std::string::npos) continue;
    result += std::string_view(entry).substr(equals + 1);
  }
  return result;
}

}  // namespace tarv::support
