// Fuzz target: tarvdump in every mode over arbitrary bytes, run in this process over memory
// streams. The first byte chooses the object rules (bit 0) and which module -p asks for by
// number and by name (the rest); the other bytes are the file, named and as standard input.
// Its output is held against the file itself:
// - --json: the modules lie end to end from offset 0 to the walk's end, numbered from 1,
//   each digest is the SHA-256 of the module's bytes, and the last object gives the file's
//   size; the exit code is 1 exactly when the walk ended at a bad module;
// - --sums: one line a module, with the digests and names of --json; --names: the names;
// - the listing with --digest: a line a module with its digest, between the two head lines
//   and the ending;
// - -p by number: the module's bytes, or nothing and 1 beyond the last module; -p by a name
//   in capitals: the bytes of the first module whose name is that name in lower case (cut to
//   12 characters), as tarv matches it, or nothing and 1;
// - standard input: the same JSON as the named file but for the file's name.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dump/tarvdump_run.h"
#include "testkit/testkit.h"

namespace tarv {

namespace {

struct Run {
  int code = 0;
  std::string out;
  std::string err;
};

// One run of tarvdump with `args`, standard input holding `input`.
Run run(const std::vector<std::string>& args, const std::string& input) {
  Run result;
  char* out = nullptr;
  std::size_t out_size = 0;
  char* err = nullptr;
  std::size_t err_size = 0;
  std::FILE* out_stream = open_memstream(&out, &out_size);
  std::FILE* err_stream = open_memstream(&err, &err_size);
  std::string in_bytes = input;
  std::FILE* in_stream = in_bytes.empty() ? std::fopen("/dev/null", "rb")
                                          : fmemopen(in_bytes.data(), in_bytes.size(), "rb");
  if (out_stream == nullptr || err_stream == nullptr || in_stream == nullptr) std::abort();
  result.code = dump::run_tarvdump(
      args, dump::DumpStreams{.in = in_stream, .out = out_stream, .err = err_stream});
  std::fclose(in_stream);
  std::fclose(out_stream);
  std::fclose(err_stream);
  result.out.assign(out, out_size);
  result.err.assign(err, err_size);
  std::free(out);
  std::free(err);
  return result;
}

std::string sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    out.push_back(text.substr(at, end - at));
  }
  if (at != text.size()) __builtin_trap();  // the output ends inside a line
  return out;
}

// The value of `key` in a JSON line of tarvdump's: its text up to the next "," or "}" (a
// number, null), or for a string its bytes, unescaped. A quote inside a string is always
// escaped, so ,"key": is found only where a field begins.
std::string field(const std::string& line, const std::string& key, bool& found) {
  std::string mark = "\"" + key + "\":";
  std::size_t at = line.find((line.starts_with("{" + mark) ? "{" : ",") + mark);
  found = at != std::string::npos;
  if (!found) return {};
  at += 1 + mark.size();
  if (line[at] != '"') return line.substr(at, line.find_first_of(",}", at) - at);
  std::string value;
  for (++at; at < line.size() && line[at] != '"'; ++at) {
    if (line[at] != '\\') {
      value += line[at];
    } else if (line[at + 1] == 'u') {
      value += static_cast<char>(std::stoi(line.substr(at + 2, 4), nullptr, 16));
      at += 5;
    } else {
      value += line[++at];
    }
  }
  return value;
}

std::string field(const std::string& line, const std::string& key) {
  bool found = false;
  std::string value = field(line, key, found);
  if (!found) __builtin_trap();
  return value;
}

struct Module {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  bool sum = false;
  std::string name;
  std::string digest;
};

std::string lower(std::string text) {
  for (char& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

std::string upper(std::string text) {
  for (char& c : text) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

// A name as tarv keys it: cut or filled with blanks to 12 characters.
std::string key(const std::string& name) { return (name + std::string(12, ' ')).substr(0, 12); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testkit::TempDir scratch;
  if (size == 0) return 0;
  const std::string path = scratch / "in.p22";
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  testkit::write_file(path, bytes);
  const std::vector<std::string> rules =
      (data[0] & 1) != 0 ? std::vector<std::string>{"--object"} : std::vector<std::string>{};
  const unsigned choice = data[0] >> 1;
  auto with = [&rules](std::vector<std::string> args) {
    args.insert(args.begin(), rules.begin(), rules.end());
    return args;
  };

  // --json, the modules and the walk's end.
  const Run json = run(with({"--json", path}), {});
  const std::vector<std::string> objects = split_lines(json.out);
  if (objects.empty()) __builtin_trap();
  std::vector<Module> modules;
  std::uint64_t at = 0;
  for (std::size_t i = 0; i + 1 < objects.size(); ++i) {
    const std::string& line = objects[i];
    Module m;
    const std::string type = field(line, "type");
    if (type != "module" && type != "sum") __builtin_trap();
    m.sum = type == "sum";
    m.offset = std::stoull(field(line, "offset"));
    m.size = std::stoull(field(line, "size"));
    m.digest = field(line, "sha256");
    if (!m.sum) m.name = field(line, "name");
    if (field(line, "number") != std::to_string(i + 1) || m.offset != at || m.size == 0 ||
        m.offset + m.size > bytes.size() || m.digest != sha256(bytes.substr(m.offset, m.size))) {
      __builtin_trap();
    }
    at += m.size;
    modules.push_back(m);
  }
  const std::string& last = objects.back();
  const std::string end = field(last, "end");
  const bool bad = end == "truncated" || end == "malformed";
  if (field(last, "type") != "end" || std::stoull(field(last, "offset")) != at ||
      field(last, "bytes") != std::to_string(bytes.size()) ||
      field(last, "modules") != std::to_string(modules.size()) || json.code != (bad ? 1 : 0)) {
    __builtin_trap();
  }

  // --sums: a line a module, its digest, two blanks, its kind in a column of 10, two blanks
  // and its name, which may hold any byte but a NUL (a line end too).
  const Run sums = run(with({"--sums", path}), {});
  if (sums.code != json.code) __builtin_trap();
  std::size_t cursor = 0;
  std::string names;
  for (const Module& m : modules) {
    if (sums.out.compare(cursor, 66, m.digest + "  ") != 0) __builtin_trap();
    if (!m.sum && !m.name.empty()) {
      cursor += 66 + 10 + 2;
      if (sums.out.compare(cursor, m.name.size() + 1, m.name + "\n") != 0) __builtin_trap();
      cursor += m.name.size() + 1;
    } else {
      cursor = sums.out.find('\n', cursor + 66);
      if (cursor == std::string::npos) __builtin_trap();
      ++cursor;
    }
    if (!m.sum) names += m.name + "\n";
  }
  if (cursor != sums.out.size()) __builtin_trap();
  const Run named = run(with({"--names", path}), {});
  if (named.code != json.code || named.out != names) __builtin_trap();

  // The listing with digests.
  const Run listing = run(with({"--digest", path}), {});
  std::vector<std::string> listed;
  for (const std::string& line : split_lines(listing.out)) {
    if (!line.starts_with("!  descriptor length : ")) listed.push_back(line);
  }
  if (listing.code != json.code || listed.size() != modules.size() + 3) __builtin_trap();
  for (std::size_t i = 0; i < modules.size(); ++i) {
    if (listed[i + 2].find("  " + modules[i].digest) == std::string::npos) __builtin_trap();
  }

  // -p by number: one of the modules, or one past them.
  const std::size_t number = modules.empty() ? 1 : 1 + choice % (modules.size() + 1);
  const Run by_number = run(with({"-p", std::to_string(number), path}), {});
  if (number <= modules.size()) {
    const Module& m = modules[number - 1];
    if (by_number.code != 0 || by_number.out != bytes.substr(m.offset, m.size)) __builtin_trap();
  } else if (by_number.code != 1 || !by_number.out.empty()) {
    __builtin_trap();
  }

  // -p by the name of a module, in capitals.
  std::vector<const Module*> named_modules;
  for (const Module& m : modules) {
    if (!m.sum) named_modules.push_back(&m);
  }
  if (!named_modules.empty()) {
    const std::string wanted = upper(named_modules[choice % named_modules.size()]->name);
    const bool number_like =
        !wanted.empty() && wanted.find_first_not_of("0123456789") == std::string::npos;
    if (wanted.find('\0') == std::string::npos && !number_like) {
      const Module* expected = nullptr;
      for (const Module* m : named_modules) {
        if (expected == nullptr && key(m->name) == key(lower(wanted))) expected = m;
      }
      const Run by_name = run(with({"--print=" + wanted, path}), {});
      if (expected != nullptr) {
        if (by_name.code != 0 || by_name.out != bytes.substr(expected->offset, expected->size)) {
          __builtin_trap();
        }
      } else if (by_name.code != 1 || !by_name.out.empty()) {
        __builtin_trap();
      }
    }
  }

  // Standard input: the JSON of the named file, but for its name.
  const Run input = run(with({"--json", "-"}), bytes);
  std::string expected = json.out;
  const std::string named_file = "\"file\":\"" + path + "\"";
  for (std::size_t found; (found = expected.find(named_file)) != std::string::npos;) {
    expected.replace(found, named_file.size(), "\"file\":\"-\"");
  }
  if (input.code != json.code || input.out != expected) __builtin_trap();
  return 0;
}

}  // namespace tarv
