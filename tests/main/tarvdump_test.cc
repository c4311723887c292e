// tarvdump run as a user and as a script runs it: the sample library as a listing, as names
// and as JSON (parsed by Python's json module), files that end in every way the walk knows,
// including truncated and malformed ones, which it names with their offsets on standard
// error, names found as tarv finds them, names whose control bytes a terminal is not sent,
// and its exit codes; the questions users ask of several libraries (which file holds a name,
// what a module needs, which modules differ) answered by file names, external names and
// digests; one module's bytes written out, standard input read and a failing standard
// output reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "builder/library_builder.h"
#include "support/version.h"
#include "testkit/child_process.h"
#include "testkit/other_user.h"
#include "testkit/pseudo_terminal.h"
#include "testkit/testkit.h"

namespace tarv {
namespace {

using testkit::ModulePlan;

constexpr std::string_view kHeader =
    "    nr     offset      size  kind       name          source date       version  pages "
    "externals  links  external names";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool starts_with(const std::string& line, std::string_view prefix) {
  return line.starts_with(prefix);
}

testkit::JobResult dump(const std::vector<std::string>& args, const std::string& cwd = {}) {
  return testkit::run_program(args, {}, {}, cwd, "tarvdump");
}

// The output of a program fed `input`; a failure when it does not end with 0.
std::string filter(const std::string& program, const std::vector<std::string>& args,
                   const std::string& input) {
  testkit::ChildProcess child(program, args, {.input = input, .collect_errors = true});
  EXPECT_EQ(child.wait(), 0) << program << ": " << child.errors();
  return child.output();
}

// SHA-256 of `bytes` as Python's hashlib gives it.
std::string sha256of(const std::string& bytes) {
  const std::string python = testkit::find_program("python3");
  if (python.empty()) {
    ADD_FAILURE() << "python3 is not installed";
    return {};
  }
  std::string hex = filter(
      python,
      {"-c", "import sys, hashlib; print(hashlib.sha256(sys.stdin.buffer.read()).hexdigest())"},
      bytes);
  return hex.substr(0, hex.find('\n'));
}

// One JSON object of tarvdump's output: each value "null", "#" and a number, '"' and the
// string's characters as Latin-1 bytes, or "[" and the strings of a list joined by ",".
using JsonObject = std::map<std::string, std::string>;

// Each line of `text` parsed by Python's json module, after a strict decoding as UTF-8;
// empty with a failure when Python is missing or refuses the text.
std::vector<JsonObject> parse_json(const std::string& text) {
  static constexpr const char* kScript = R"(
import sys, json
lines = sys.stdin.buffer.read().decode('utf-8').split('\n')
assert lines[-1] == '', 'the output ends inside a line'
for line in lines[:-1]:
    obj = json.loads(line)
    assert isinstance(obj, dict), line
    fields = []
    for key, value in obj.items():
        if value is None:
            fields.append(key + '=null')
        elif isinstance(value, int) and not isinstance(value, bool):
            fields.append(key + '=#' + str(value))
        elif isinstance(value, str):
            fields.append(key + '="' + value.encode('latin-1').hex())
        elif isinstance(value, list) and all(isinstance(v, str) for v in value):
            fields.append(key + '=[' + ','.join(v.encode('latin-1').hex() for v in value))
        else:
            raise SystemExit('unexpected value in ' + line)
    print(' '.join(fields))
)";
  const std::string python = testkit::find_program("python3");
  if (python.empty()) {
    ADD_FAILURE() << "python3 is not installed";
    return {};
  }
  testkit::ChildProcess child(python, {"-c", kScript}, {.input = text, .collect_errors = true});
  int code = child.wait();
  EXPECT_EQ(code, 0) << child.errors() << "\nin:\n" << text;
  std::vector<JsonObject> objects;
  for (const std::string& line : lines(child.output())) {
    JsonObject object;
    std::istringstream fields(line);
    for (std::string field; fields >> field;) {
      std::size_t equals = field.find('=');
      std::string value = field.substr(equals + 1);
      if (value.starts_with('"') || value.starts_with('[')) {
        std::string bytes(1, value[0]);
        for (std::size_t i = 1; i < value.size(); i += 2) {
          if (value[i] == ',') {
            bytes += value[i--];
            continue;
          }
          bytes += static_cast<char>(std::stoi(value.substr(i, 2), nullptr, 16));
        }
        value = bytes;
      }
      object[field.substr(0, equals)] = value;
    }
    objects.push_back(object);
  }
  return objects;
}

std::vector<std::string> keys(const JsonObject& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object) out.push_back(key);
  return out;
}

// What a tarvdump run (under `prefix`, from as_user; empty: as the tests' user) writes to
// standard error when that is a terminal: the lines as the terminal shows them ("\r\n").
std::string errors_on_terminal(const std::vector<std::string>& prefix,
                               const std::vector<std::string>& args) {
  testkit::PseudoTerminal terminal;
  if (!terminal.ok()) {
    ADD_FAILURE() << terminal.why();
    return {};
  }
  // The child takes this process's standard error, which is the terminal while it starts.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(terminal.slave(), STDERR_FILENO);
  std::unique_ptr<testkit::ChildProcess> child =
      testkit::start_as(prefix, "tarvdump", args, {.timeout = 60});
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  terminal.close_slave();
  child->wait();
  return terminal.read_until();  // until the child has closed its end
}

TEST(Tarvdump, ListsTheSampleLibrary) {
  const std::string old = std::string(TARV_SOURCE_DIR) + "/examples/old.p22";
  testkit::JobResult r = dump({old});
  EXPECT_EQ(r.code, 0);
  const auto out = lines(r.output);
  ASSERT_EQ(out.size(), 2u + 36 + 1);
  EXPECT_EQ(out[0], old + ": library, 20109 bytes");
  EXPECT_EQ(out[1], kHeader);
  EXPECT_EQ(out[2],
            "     1          0      1990  PROGRAM    main          1990.05.30:14.25      1.2      "
            "4         3     24  sortlist,readcard,prtline");
  EXPECT_EQ(out[5],
            "     4       4439        10  SUM                                                     "
            "7         -      -");
  EXPECT_EQ(out[36],
            "    35      19510       548  kind 7     overlay       1990.05.29:19.00      1.0      "
            "1         0      0");
  EXPECT_EQ(out[37],
            "    36      20058        49  PROCEDURE  twelveletter  1990.05.30:14.05      1.0      "
            "1         0      0");
  EXPECT_EQ(out[38], old + ": 36 modules, end marker at offset 20107");
}

TEST(Tarvdump, SaysHowEveryWalkEnded) {
  testkit::TempDir dir;
  const ModulePlan small{.kind = 2, .name = "small", .lastpagelength = 10};  // 58 bytes
  const std::string first = testkit::build_module(small, 1);
  const std::string big = testkit::build_module({.kind = 1,
                                                 .name = "big",
                                                 .pagecount = 2,
                                                 .pagelength = 100,
                                                 .externals = {{"e", 3, 4}},
                                                 .linkcount = 5},
                                                2);
  struct Case {
    std::string name;
    std::string bytes;
    int code;
    std::string last;  // the last line of the output; FILE stands for the file's path
    std::vector<std::string> args = {};
  };
  const Case cases[] = {
      {"empty", "", 0, "FILE: 0 modules, end of file at offset 0 without an end marker"},
      {"marker", first + std::string(2, '\0'), 0, "FILE: 1 module, end marker at offset 58"},
      {"trailing", first + std::string(2, '\0') + "abc", 0,
       "FILE: 1 module, end marker at offset 58, 3 bytes after it"},
      {"longword", first + "\x80\x00" + big, 0,
       "FILE: 1 module, ended by the length word 32768 (above 32767) at offset 58"},
      {"oddbyte", first + "\x01", 1,
       "tarvdump: FILE: truncated module at offset 58: length word cut off by the end of the "
       "file at offset 59"},
      {"cuthead", first + big.substr(0, 30), 1,
       "tarvdump: FILE: truncated module at offset 58: descriptor cut off by the end of the "
       "file at offset 88"},
      {"cutpages", first + big.substr(0, 100), 1,
       "tarvdump: FILE: truncated module at offset 58: pages cut off by the end of the file at "
       "offset 158"},
      {"cutitems", first + big.substr(0, 44 + 100 + 2 + 12 + 2 + 8), 1,
       "tarvdump: FILE: truncated module at offset 58: first items of external 1 cut off by the "
       "end of the file at offset 226"},
      {"cutlinks", first + big.substr(0, big.size() - 1), 1,
       "tarvdump: FILE: truncated module at offset 58: links cut off by the end of the file at "
       "offset " +
           std::to_string(58 + big.size() - 1)},
      {"negpages",
       testkit::build_module(
           {.kind = 2, .name = "neg", .pagecount = 0, .pagelength = 100, .lastpagelength = 4}),
       1,
       "tarvdump: FILE: malformed module at offset 0: page count 0 with last page length 4 "
       "below page length 100"},
      {"shortdesc", first + testkit::build_module({.kind = 3, .name = "s", .desclength = 30}), 1,
       "tarvdump: FILE: malformed module at offset 58: descriptor length 30 below 44"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / c.name;
    testkit::write_file(path, c.bytes);
    testkit::JobResult r = dump({path});
    EXPECT_EQ(r.code, c.code);
    auto out = lines(r.output);
    ASSERT_GE(out.size(), 3u);
    std::string last = c.last;
    last.replace(last.find("FILE"), 4, path);
    EXPECT_EQ(out[0], path + ": library, " + std::to_string(c.bytes.size()) + " bytes");
    EXPECT_EQ(out[1], kHeader);
    if (c.code == 0) {
      EXPECT_EQ(out.back(), last);
      EXPECT_EQ(r.errors, "");
    } else {
      EXPECT_EQ(r.errors, last + "\n");
      const std::string what = last.substr(last.find(": ", 10) + 2);
      EXPECT_EQ(out.back(), path + (c.bytes.size() > 58 ? ": 1 module" : ": 0 modules") +
                                ", then a " + what.substr(0, what.find(':')));
    }
  }
}

TEST(Tarvdump, WarnsOfLongDescriptorsWithoutWaiting) {
  testkit::TempDir dir;
  const std::string path = dir / "long.obj";
  testkit::write_file(
      path,
      testkit::build_library(
          {{.kind = 5, .name = "long", .desclength = 32001}, {.kind = 6, .name = "next"}}, false));
  // Standard input stays open and empty: a wait for a key would not end.
  testkit::JobResult r = dump({"--object", path});
  EXPECT_EQ(r.code, 0);
  auto out = lines(r.output);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0], path + ": object file, " + std::to_string(32001 + 4 + 48) + " bytes");
  EXPECT_EQ(out[2], "!  descriptor length : 32001   long");
  EXPECT_PRED2(starts_with, out[3], "     1          0     32005  FUNCTION  ");
  EXPECT_PRED2(starts_with, out[4], "     2      32005        48  DATA      ");
}

TEST(Tarvdump, SumEntriesFollowLibraryOrObjectRules) {
  testkit::TempDir dir;
  const std::string path = dir / "sum.obj";
  // A SUM entry with a body of zero bytes: 4 page bytes and two counts of 0.
  testkit::write_file(path, testkit::build_module({.kind = 0, .pagecount = 2, .pagelength = 4}) +
                                std::string(8, '\0') +
                                testkit::build_module({.kind = 1, .name = "after"}));
  testkit::JobResult object = dump({"--object", path});
  EXPECT_EQ(object.code, 0);
  auto out = lines(object.output);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_PRED2(starts_with, out[2], "     1          0        18  SUM       ");
  EXPECT_PRED2(starts_with, out[3], "     2         18        48  PROGRAM    after");

  // As a library, the entry is its ten bytes and the zero word behind them ends the walk.
  testkit::JobResult library = dump({path});
  EXPECT_EQ(library.code, 0);
  EXPECT_EQ(lines(library.output).back(),
            path + ": 1 module, end marker at offset 10, 54 bytes after it");
}

TEST(Tarvdump, RefusesMissingFilesOnStandardError) {
  testkit::TempDir dir;
  testkit::JobResult missing = dump({dir / "none.p22"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.output, "");
  EXPECT_EQ(missing.errors,
            "tarvdump: " + dir / "none.p22" + ": cannot be opened: No such file or directory\n");
  EXPECT_EQ(dump({dir.path().string()}).errors,
            "tarvdump: " + dir.path().string() + ": cannot be opened: Is a directory\n");
}

// The switches are getopt_long's: anywhere before "--", bundled, their value joined or
// apart. Every misuse says what is wrong, shows the usage and where help is, writes nothing
// else and exits with 64 (EX_USAGE).
TEST(Tarvdump, SwitchesStandAnywhereAndMisuseExits64) {
  testkit::TempDir dir;
  const std::vector<ModulePlan> plans = {{.kind = 2, .name = "sin", .lastpagelength = 7},
                                         {.kind = 3, .name = "cos", .lastpagelength = 9}};
  const std::string lib = dir / "lib.p22";
  testkit::write_file(lib, testkit::build_library(plans));
  testkit::write_file(dir / "-lib", testkit::build_library({plans[1]}));
  testkit::write_file(dir / "-5", testkit::build_library({plans[0]}));
  const std::string cos = testkit::build_module(plans[1], 2);
  const std::string cwd = dir.path().string();
  struct Good {
    std::vector<std::string> args;
    std::string output;
  };
  const Good good[] = {
      {{"lib", "--names"}, "sin\ncos\n"},
      {{"lib", "-p", "cos"}, cos},
      {{"-pcos", "lib"}, cos},
      {{"--print=cos", "lib"}, cos},
      {{"--print", "cos", "lib"}, cos},
      {{"--pr=2", "lib"}, cos},  // a long switch may be cut while it stays unambiguous
      {{"--object", "lib", "--names", "--", "-lib"}, "lib.p22: sin\nlib.p22: cos\n-lib: cos\n"},
      {{"--names", "--", "--names"}, ""},  // after "--" a file, and one that is missing
      {{"-5", "--names"}, "sin\n"},        // "-" and no letter: a file anywhere, as tarv takes it
  };
  for (const Good& c : good) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    testkit::JobResult r = dump(c.args, cwd);
    EXPECT_EQ(r.code, c.output.empty() ? 2 : 0) << r.errors;
    EXPECT_TRUE(r.output == c.output) << r.output;
  }

  const std::string usage =
      "usage: tarvdump [--object] [--digest] [--names | --json | --sums | -p MODULE] FILE...\n"
      "Try 'tarvdump --help' for more information.\n";
  struct Bad {
    std::vector<std::string> args;
    std::string what;
  };
  const Bad bad[] = {
      {{}, "no FILE given"},
      {{"--names"}, "no FILE given"},
      {{"--bogus", "lib"}, "--bogus: unknown switch"},
      {{"lib", "--bogus=1"}, "--bogus=1: unknown switch"},
      {{"--json=yes", "lib"}, "--json=yes: unknown switch"},
      {{"-x", "lib"}, "-x: unknown switch"},
      {{"-xV"}, "-x: unknown switch"},
      {{"lib", "-p"}, "-p: needs a value"},
      {{"lib", "--print"}, "--print: needs a value"},
      {{"--names", "--json", "lib"}, "--names and --json exclude each other"},
      {{"--json", "-p", "main", "lib"}, "--json and -p exclude each other"},
      {{"-p", "main", "--names", "lib"}, "-p and --names exclude each other"},
      {{"--sums", "lib", "--names"}, "--sums and --names exclude each other"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    testkit::JobResult r = dump(c.args, cwd);
    EXPECT_EQ(r.code, 64);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.errors, "tarvdump: " + c.what + "\n" + usage);
  }
}

// What is not a regular file is refused at once: a FIFO that nobody writes would hold an
// open that waits for a writer for ever (the alarm only ends a hang that would be a fault).
TEST(Tarvdump, RefusesWhatIsNotARegularFileWithoutWaiting) {
  testkit::TempDir dir;
  const std::string fifo = dir / "pipe.p22";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  for (const std::string& name : {fifo, std::string("/dev/null")}) {
    SCOPED_TRACE(name);
    testkit::ChildProcess child(testkit::program_path("tarvdump"), {name},
                                {.timeout = 60, .collect_errors = true});
    EXPECT_EQ(child.wait(), 2);
    EXPECT_EQ(child.output(), "");
    EXPECT_EQ(child.errors(), "tarvdump: " + name + ": cannot be opened: not a regular file\n");
  }
}

TEST(Tarvdump, HelpAndVersionGoToStandardOutput) {
  const std::string version = "tarvdump " + std::string(support::kVersion) + "\n";
  const std::pair<const char*, std::string> cases[] = {{"--help", "usage: tarvdump"},
                                                       {"-h", "usage: tarvdump"},
                                                       {"--version", version},
                                                       {"-V", version}};
  for (const auto& [option, shown] : cases) {
    SCOPED_TRACE(option);
    testkit::JobResult r = dump({option, "ignored"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_PRED2(starts_with, r.output, shown);
  }
  testkit::JobResult make = testkit::run_program({"--help"}, {}, {}, {}, "tarvmake");
  EXPECT_EQ(make.code, 0);
  EXPECT_PRED2(starts_with, make.output, "usage: tarvmake DESCRIPTION OUTPUT");
  EXPECT_EQ(testkit::run_program({"--version"}, {}, {}, {}, "tarvmake").output,
            "tarvmake " + std::string(support::kVersion) + "\n");
}

// Names are found as tarv finds a library: any letter case, ".P22" added when a name without
// an extension has such a file, and the full path of tarv's listing ("\TMP\...\NEW.P22").
TEST(Tarvdump, FindsNamesAsTarvDoes) {
  testkit::TempDir dir;
  const std::string library = testkit::build_library({{.kind = 2, .name = "only"}});
  testkit::write_file(dir / "Lib.P22", library);
  testkit::write_file(dir / "plain", library);
  std::string listed = dir.path().string();
  for (char& c : listed) c = c == '/' ? '\\' : static_cast<char>(std::toupper(c));
  const std::string cwd = dir.path().string();
  for (const std::string& name : std::vector<std::string>{"lib", "LIB.p22", "Lib.P22", "plain",
                                                          "PLAIN", listed + "\\LIB.P22"}) {
    SCOPED_TRACE(name);
    testkit::JobResult r = dump({"--names", name}, cwd);
    EXPECT_EQ(r.code, 0) << r.errors;
    EXPECT_EQ(r.output, "only\n");
  }
  testkit::JobResult listing = dump({"lib"}, cwd);
  EXPECT_PRED2(starts_with, listing.output, "Lib.P22: library, ");
  // A name that exists as spelled is taken as spelled, where tarv folds it to lower case
  // first: beside "lib.P22", tarvdump Lib.P22 opens Lib.P22, and lib-Lib.P22 makes tarv
  // open lib.P22.
  testkit::write_file(dir / "lib.P22", testkit::build_library({{.kind = 2, .name = "lower"}}));
  EXPECT_EQ(dump({"--names", "Lib.P22"}, cwd).output, "only\n");
  EXPECT_EQ(dump({"--names", "lib.P22"}, cwd).output, "lower\n");
  EXPECT_EQ(dump({"--names", "nolib"}, cwd).errors,
            "tarvdump: nolib: cannot be opened: No such file or directory\n");
}

TEST(Tarvdump, NamesAndJsonOfTheSampleLibrary) {
  const std::string old = std::string(TARV_SOURCE_DIR) + "/examples/old.p22";
  testkit::JobResult names = dump({"--names", old});
  EXPECT_EQ(names.code, 0);
  const auto name_lines = lines(names.output);
  ASSERT_EQ(name_lines.size(), 35u);  // 36 modules, one of them a SUM entry without a name
  EXPECT_EQ(name_lines[0], "main");
  EXPECT_EQ(name_lines[3], "sortlist");
  EXPECT_EQ(name_lines[34], "twelveletter");

  testkit::JobResult json = dump({"--json", old});
  EXPECT_EQ(json.code, 0);
  EXPECT_EQ(json.errors, "");
  const auto objects = parse_json(json.output);
  ASSERT_EQ(objects.size(), 36u + 1);
  const std::vector<std::string> fields = {
      "date",   "externalnames", "externals", "file",   "isodate", "kind",
      "links",  "name",          "number",    "offset", "pages",   "schema",
      "sha256", "size",          "time",      "type",   "version"};
  const std::string bytes = testkit::read_file(old);
  std::size_t named = 0;
  for (std::size_t i = 0; i < 36; ++i) {
    EXPECT_EQ(keys(objects[i]), fields) << "module " << i + 1;
    EXPECT_EQ(objects[i].at("number"), "#" + std::to_string(i + 1));
    if (objects[i].at("kind") != "#0") {
      EXPECT_EQ(objects[i].at("name"), "\"" + name_lines[named++]);
    }
  }
  EXPECT_EQ(objects[0], (JsonObject{{"type", "\"module"},
                                    {"schema", "#2"},
                                    {"file", "\"" + old},
                                    {"number", "#1"},
                                    {"offset", "#0"},
                                    {"size", "#1990"},
                                    {"kind", "#1"},
                                    {"name", "\"main"},
                                    {"date", "\"1990.05.30"},
                                    {"time", "\"14.25"},
                                    {"isodate", "\"1990-05-30T14:25"},
                                    {"version", "\"1.2"},
                                    {"pages", "#4"},
                                    {"externals", "#3"},
                                    {"links", "#24"},
                                    {"externalnames", "[sortlist,readcard,prtline"},
                                    {"sha256", "\"" + sha256of(bytes.substr(0, 1990))}}));
  EXPECT_EQ(objects[3], (JsonObject{{"type", "\"sum"},
                                    {"schema", "#2"},
                                    {"file", "\"" + old},
                                    {"number", "#4"},
                                    {"offset", "#4439"},
                                    {"size", "#10"},
                                    {"kind", "#0"},
                                    {"name", "null"},
                                    {"date", "null"},
                                    {"time", "null"},
                                    {"isodate", "null"},
                                    {"version", "null"},
                                    {"pages", "#7"},
                                    {"externals", "null"},
                                    {"links", "null"},
                                    {"externalnames", "null"},
                                    {"sha256", "\"" + sha256of(bytes.substr(4439, 10))}}));
  EXPECT_EQ(objects[36], (JsonObject{{"type", "\"end"},
                                     {"schema", "#2"},
                                     {"file", "\"" + old},
                                     {"bytes", "#20109"},
                                     {"modules", "#36"},
                                     {"end", "\"endmarker"},
                                     {"offset", "#20107"},
                                     {"after", "#0"},
                                     {"word", "null"},
                                     {"error", "null"}}));
}

// Names with quotes, backslashes, control bytes and bytes from 0x80 up come out as valid
// JSON and UTF-8 and read back as the bytes of the name field; a walk that ends on a bad
// module says so in its last object and on standard error.
TEST(Tarvdump, JsonEscapesNamesAndEndsWithTheWalk) {
  testkit::TempDir dir;
  const std::string path = dir / "odd.p22";
  const std::string odd = "a\"b\\c\x01\x1f\x7f\xe9\xff";
  const std::string good = testkit::build_module({.kind = 5, .name = odd});
  testkit::write_file(
      path,
      good + testkit::build_module({.kind = 3, .name = "cut", .lastpagelength = 100, .cut = 50}));
  testkit::JobResult r = dump({"--json", path});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.errors, "tarvdump: " + path + ": truncated module at offset " +
                          std::to_string(good.size()) +
                          ": pages cut off by the end of the file at offset " +
                          std::to_string(good.size() + 50) + "\n");
  const auto objects = parse_json(r.output);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].at("name"), "\"" + odd);
  EXPECT_EQ(objects[0].at("kind"), "#5");
  EXPECT_EQ(objects[0].at("date"), "\"1900.00.00");
  EXPECT_EQ(objects[0].at("isodate"), "null");  // month 0 is no date of the calendar
  EXPECT_EQ(objects[1].at("end"), "\"truncated");
  EXPECT_EQ(objects[1].at("offset"), "#" + std::to_string(good.size()));
  EXPECT_EQ(objects[1].at("error"),
            "\"pages cut off by the end of the file at offset " + std::to_string(good.size() + 50));
  EXPECT_EQ(dump({"--names", path}).output, odd + "\n");
}

// A module name holding ESC and BEL bytes does not reach a terminal: the listing always
// shows them as "?", --names on a terminal too, and --names into a pipe keeps the bytes.
TEST(Tarvdump, ControlBytesOfNamesAreShownAsQuestionMarks) {
  testkit::TempDir dir;
  const std::string path = dir / "esc.p22";
  const std::string name =
      "x\x1b[2J\a"
      "y";
  testkit::write_file(path, testkit::build_library({{.kind = 2, .name = name}}));
  testkit::JobResult r = dump({path});
  EXPECT_EQ(r.code, 0);
  const auto out = lines(r.output);
  ASSERT_EQ(out.size(), 4u) << r.output;
  EXPECT_NE(out[2].find("  PROCEDURE  x?[2J?y       1900.00.00:00.00 "), std::string::npos)
      << out[2];
  EXPECT_EQ(r.output.find_first_of("\x1b\a"), std::string::npos) << r.output;
  EXPECT_EQ(dump({"--names", path}).output, name + "\n");

  testkit::PseudoTerminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << terminal.why();
  std::string shown;
  {
    testkit::ChildProcess child(testkit::program_path("tarvdump"), {"--names", path},
                                {.stdout_fd = terminal.slave()});
    terminal.close_slave();
    shown = terminal.read_until();  // until the child has closed its end
    EXPECT_EQ(child.wait(), 0);
  }
  EXPECT_EQ(shown, "x?[2J?y\r\n");
}

// A file's name holding ESC and BEL does not reach a terminal through tarvdump's
// diagnostics either, in every format: on a terminal its control bytes are shown as "?"
// (in the name of a misused switch too); into a pipe or a file the bytes stay.
TEST(Tarvdump, DiagnosticsShowControlBytesAsQuestionMarksOnATerminal) {
  testkit::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0) << std::strerror(errno);  // for another user
  const std::string odd = "e\x1b]0;x\a";
  const std::string shown = dir / "e?]0;x?";
  const std::string cut = dir / (odd + ".p22");
  testkit::write_file(cut, testkit::build_module({.kind = 2, .name = "cut"}).substr(0, 30));
  const std::string fifo = dir / (odd + ".fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const std::string truncated =
      ".p22: truncated module at offset 0: descriptor cut off by the end of the file at offset "
      "30";
  struct Case {
    std::vector<std::string> args;
    std::string errors;  // as the terminal shows them
  };
  const Case cases[] = {
      {{cut}, "tarvdump: " + shown + truncated + "\r\n"},
      {{"--json", cut}, "tarvdump: " + shown + truncated + "\r\n"},
      {{"--names", cut}, "tarvdump: " + shown + truncated + "\r\n"},
      {{"--sums", fifo}, "tarvdump: " + shown + ".fifo: cannot be opened: not a regular file\r\n"},
      {{"-p", odd, cut, cut + "x"},
       "tarvdump: " + shown + truncated + "\r\ntarvdump: " + shown +
           ".p22x: cannot be opened: No such file or directory\r\n"},
      {{"--x" + odd, cut},
       "tarvdump: --xe?]0;x?: unknown switch\r\nusage: tarvdump [--object] [--digest] "
       "[--names | --json | --sums | -p MODULE] FILE...\r\nTry 'tarvdump --help' for more "
       "information.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(errors_on_terminal({}, c.args), c.errors);
  }
  EXPECT_EQ(dump({"--names", cut}).errors,
            "tarvdump: " + cut +
                ": truncated module at offset 0: descriptor cut off by the end of the file at "
                "offset 30\n");

  // A file that may not be read: as an unprivileged user (root reads it all the same).
  const std::string closed = dir / (odd + ".shut");
  testkit::write_file(closed, std::string(2, '\0'));
  ASSERT_EQ(::chmod(closed.c_str(), 0), 0) << std::strerror(errno);
  std::vector<std::string> prefix;
  if (::geteuid() == 0) {
    std::string why;
    auto user = testkit::as_user(testkit::kFirstUser, why);
    if (!user) GTEST_SKIP() << why;
    prefix = *user;
  }
  EXPECT_EQ(errors_on_terminal(prefix, {"--json", closed}),
            "tarvdump: " + shown + ".shut: cannot be opened: Permission denied\r\n");
}

// With several files --names puts each name after its file, as `nm -A` does, and every JSON
// object names its file, so that a search over many libraries says where a name is.
TEST(Tarvdump, NamesAndJsonObjectsNameTheirFiles) {
  testkit::TempDir dir;
  const std::string a = dir / "a.p22";
  const std::string b = dir / "b.p22";
  testkit::write_file(a, testkit::build_library({{.kind = 2, .name = "sin"},
                                                 {.kind = 0, .pagecount = 2},
                                                 {.kind = 3, .name = "cos"}}));
  testkit::write_file(b, testkit::build_library({{.kind = 1, .name = "main"}}));
  testkit::JobResult names = dump({"--names", a, b});
  EXPECT_EQ(names.code, 0);
  EXPECT_EQ(names.output, a + ": sin\n" + a + ": cos\n" + b + ": main\n");
  EXPECT_EQ(dump({"--names", b}).output, "main\n");

  testkit::JobResult json = dump({"--json", a, b});
  EXPECT_EQ(json.code, 0);
  std::vector<std::string> files;
  for (const JsonObject& object : parse_json(json.output)) files.push_back(object.at("file"));
  // Three modules and the end of a, one module and the end of b.
  std::vector<std::string> expected(4, "\"" + a);
  expected.resize(6, "\"" + b);
  EXPECT_EQ(files, expected);
}

// A module built with externals by tarvmake lists their names, in file order and as many as
// it holds, at the end of its line and in JSON; a module without any lists none.
TEST(Tarvdump, ShowsTheNamesOfAModulesExternals) {
  testkit::TempDir dir;
  const std::string description = dir / "ext.txt";
  const std::string library = dir / "ext.p22";
  testkit::write_file(description,
                      "module procedure \"plot\" pages=1/256/10 "
                      "ext=plotpt:1:1,sin:1:0,2*cos:0:2,twelveletter:0:0 links=3\n"
                      "module data \"none\" pages=1/256/8\n"
                      "end\n");
  testkit::JobResult made = testkit::run_program({description, library}, {}, {}, {}, "tarvmake");
  ASSERT_EQ(made.code, 0) << made.errors;
  testkit::JobResult listing = dump({library});
  EXPECT_EQ(listing.code, 0);
  const auto out = lines(listing.output);
  ASSERT_EQ(out.size(), 5u) << listing.output;
  EXPECT_EQ(out[1], kHeader);
  EXPECT_PRED2(starts_with, out[2], "     1          0");
  EXPECT_TRUE(out[2].ends_with("     5      3  plotpt,sin,cos,cos,twelveletter")) << out[2];
  EXPECT_TRUE(out[3].ends_with("     0      0")) << out[3];

  const auto objects = parse_json(dump({"--json", library}).output);
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0].at("externalnames"), "[plotpt,sin,cos,cos,twelveletter");
  EXPECT_EQ(objects[1].at("externalnames"), "[");
}

// Two libraries that differ in one byte of one module show one differing digest, in JSON
// and in the listing with --digest; a digest is the SHA-256 of the module's bytes.
TEST(Tarvdump, DigestsShowTheModuleThatDiffers) {
  testkit::TempDir dir;
  const std::vector<ModulePlan> plans = {
      {.kind = 1, .name = "main", .lastpagelength = 20, .externals = {{"sin", 1, 0}}},
      {.kind = 0, .pagecount = 3},
      {.kind = 2, .name = "sin", .lastpagelength = 30},
      {.kind = 3, .name = "cos", .lastpagelength = 30}};
  const std::string old = dir / "old.p22";
  const std::string changed = dir / "new.p22";
  const std::string bytes = testkit::build_library(plans);
  testkit::write_file(old, bytes);
  const std::size_t first = testkit::build_module(plans[0], 1).size();
  const std::size_t third = first + 10;  // after the SUM entry's ten bytes
  std::string other = bytes;
  other[third + 44 + 7] ^= 0x01;  // a byte of the pages of sin
  testkit::write_file(changed, other);

  const auto before = parse_json(dump({"--json", old}).output);
  const auto after = parse_json(dump({"--json", changed}).output);
  ASSERT_EQ(before.size(), 5u);
  ASSERT_EQ(after.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(before[i].at("sha256") == after[i].at("sha256"), i != 2);
  }
  EXPECT_EQ(before[0].at("sha256"), "\"" + sha256of(bytes.substr(0, first)));
  EXPECT_EQ(before[1].at("sha256"), "\"" + sha256of(bytes.substr(first, 10)));

  const auto listed = lines(dump({"--digest", old}).output);
  const auto relisted = lines(dump({"--digest", changed}).output);
  ASSERT_EQ(listed.size(), 7u);
  ASSERT_EQ(relisted.size(), 7u);
  EXPECT_EQ(listed[1], std::string(kHeader.substr(0, kHeader.find("  external names"))) +
                           "  sha256" + std::string(58, ' ') + "  external names");
  EXPECT_NE(listed[2].find("  " + before[0].at("sha256").substr(1) + "  sin"), std::string::npos)
      << listed[2];
  for (std::size_t i = 1; i + 1 < listed.size(); ++i) {
    SCOPED_TRACE(listed[i]);
    EXPECT_EQ(listed[i] == relisted[i], i != 4);
  }
}

// --sums lines hold no positions: where one module of a library is replaced by a longer
// one, only its line differs, however far the modules after it moved. Each line is the
// SHA-256 of the module's bytes, its kind in the listing's column and its name.
TEST(Tarvdump, SumsShowJustTheModulesThatDiffer) {
  testkit::TempDir dir;
  std::vector<ModulePlan> plans = {
      {.kind = 1, .name = "main", .lastpagelength = 20, .externals = {{"sin", 1, 0}}},
      {.kind = 0, .pagecount = 3},
      {.kind = 2, .name = "sin", .lastpagelength = 30},
      {.kind = 7, .name = "cos", .lastpagelength = 30},
      {.kind = 3, .name = "tan", .lastpagelength = 30}};
  const std::string old = dir / "old.p22";
  const std::string changed = dir / "new.p22";
  const std::string bytes = testkit::build_library(plans);
  testkit::write_file(old, bytes);
  plans[2].lastpagelength = 300;
  testkit::write_file(changed, testkit::build_library(plans));

  testkit::JobResult before = dump({"--sums", old});
  EXPECT_EQ(before.code, 0);
  EXPECT_EQ(before.errors, "");
  const auto listed = lines(before.output);
  const auto relisted = lines(dump({"--sums", changed}).output);
  ASSERT_EQ(listed.size(), 5u);
  ASSERT_EQ(relisted.size(), 5u);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(listed[i]);
    EXPECT_EQ(listed[i] == relisted[i], i != 2);
  }
  const std::size_t first = testkit::build_module(plans[0], 1).size();
  EXPECT_EQ(listed[0], sha256of(bytes.substr(0, first)) + "  PROGRAM     main");
  EXPECT_EQ(listed[1], sha256of(bytes.substr(first, 10)) + "  SUM");
  EXPECT_EQ(listed[3].substr(64), "  kind 7      cos");
  // The digests are those of --json.
  const auto objects = parse_json(dump({"--json", old}).output);
  ASSERT_EQ(objects.size(), 6u);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ("\"" + listed[i].substr(0, 64), objects[i].at("sha256"));
  }
  // With several files each line begins with its file, as --names lines do.
  const auto both = lines(dump({"--sums", old, changed}).output);
  ASSERT_EQ(both.size(), 10u);
  EXPECT_EQ(both[0], old + ": " + listed[0]);
  EXPECT_EQ(both[9], changed + ": " + relisted[4]);
}

// The README's command on the sample job: diff of the --sums of the old library and of the
// new one shows the four replaced modules, the SUM entry that tarv does not copy and the
// three appended modules, and nothing else (diff of --digest listings shows 78 lines).
TEST(Tarvdump, SumsOfTheSampleJobDifferWhereTheJobChangedIt) {
  testkit::TempDir dir;
  for (const char* file : {"old.p22", "replace.p22", "add.p22"}) {
    testkit::write_file(dir / file,
                        testkit::read_file(std::string(TARV_SOURCE_DIR) + "/examples/" + file));
  }
  const std::string cwd = dir.path().string();
  ASSERT_EQ(
      testkit::run_program({"/INSERT", "=new", "replace", "add", "lib-old"}, {}, {}, cwd).code, 0);
  testkit::write_file(dir / "old.sums", dump({"--sums", "old"}, cwd).output);
  testkit::write_file(dir / "new.sums", dump({"--sums", "new"}, cwd).output);
  const std::string diff = testkit::find_program("diff");
  ASSERT_FALSE(diff.empty()) << "diff is not installed";
  testkit::ChildProcess child(diff, {dir / "old.sums", dir / "new.sums"});
  EXPECT_EQ(child.wait(), 1);
  std::vector<std::string> gone;
  std::vector<std::string> come;
  for (const std::string& line : lines(child.output())) {
    if (line.starts_with("< ")) gone.push_back(line.substr(2 + 66));
    if (line.starts_with("> ")) come.push_back(line.substr(2 + 66));
  }
  EXPECT_EQ(gone, (std::vector<std::string>{"PROGRAM     main", "SUM", "PROCEDURE   sortlist",
                                            "FUNCTION    sqrt", "DATA        tables"}));
  EXPECT_EQ(come, (std::vector<std::string>{"PROGRAM     main", "PROCEDURE   sortlist",
                                            "FUNCTION    sqrt", "DATA        tables",
                                            "FUNCTION    matinv", "PROCEDURE   plotarc",
                                            "DATA        fonts"}));
}

// -p writes the bytes of one module: the first of a name, or the one at a place (a SUM entry
// too); a file without it says so and ends with 1, a walk that breaks before it with the
// complaint.
TEST(Tarvdump, PrintWritesTheBytesOfOneModule) {
  testkit::TempDir dir;
  const std::vector<ModulePlan> plans = {
      {.kind = 2, .name = "sin", .lastpagelength = 40, .externals = {{"poly", 2, 1}}},
      {.kind = 0, .pagecount = 3},
      {.kind = 3, .name = "cos", .lastpagelength = 9},
      {.kind = 3, .name = "sin", .lastpagelength = 5}};
  std::vector<std::string> modules;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    modules.push_back(testkit::build_module(plans[i], static_cast<std::uint32_t>(i + 1)));
  }
  const std::string library = dir / "lib.p22";
  testkit::write_file(library, testkit::build_library(plans));
  const std::string object = dir / "obj.p22";
  const std::string sum =
      testkit::build_module({.kind = 0, .pagecount = 1, .lastpagelength = 6, .sum_body = true});
  testkit::write_file(object, sum + modules[2]);
  const std::string broken = dir / "broken.p22";
  testkit::write_file(broken, modules[0] + modules[2].substr(0, 30));
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string output;
    std::string errors = {};
  };
  const Case cases[] = {
      {{"-p", "sin", library}, 0, modules[0]},
      {{"--print", "cos", library}, 0, modules[2]},
      {{"-p", "4", library}, 0, modules[3]},
      {{"-p", "2", library}, 0, modules[1]},
      {{"--object", "-p", "1", object}, 0, sum},
      {{"--object", "-p", "cos", object}, 0, modules[2]},
      {{"-p", "tan", library}, 1, "", "tarvdump: " + library + ": has no module tan\n"},
      {{"-p", "5", library}, 1, "", "tarvdump: " + library + ": has no module 5\n"},
      {{"-p", "99999999999999999999", library},
       1,
       "",
       "tarvdump: " + library + ": has no module 99999999999999999999\n"},
      {{"-p", "sin", broken}, 0, modules[0]},
      {{"-p", "cos", broken},
       1,
       "",
       "tarvdump: " + broken + ": truncated module at offset " + std::to_string(modules[0].size()) +
           ": descriptor cut off by the end of the file at offset " +
           std::to_string(modules[0].size() + 30) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    testkit::JobResult r = dump(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_TRUE(r.output == c.output) << r.output.size() << " bytes written";
    EXPECT_EQ(r.errors, c.errors);
  }
}

// -p finds a module by name as tarv's /EXTRACT finds an entry: the parameter folded to
// lower case and cut to the 12 characters of a key. What one finds, the other finds, so a
// module whose name holds capitals is reached by its number alone, by both.
TEST(Tarvdump, PrintMatchesNamesAsTarvDoes) {
  testkit::TempDir dir;
  const std::vector<ModulePlan> plans = {{.kind = 2, .name = "sqrt", .lastpagelength = 7},
                                         {.kind = 3, .name = "Upper", .lastpagelength = 8},
                                         {.kind = 2, .name = "twelveletter", .lastpagelength = 9}};
  const std::string library = testkit::build_library(plans);
  testkit::write_file(dir / "lib.p22", library);
  const std::string cwd = dir.path().string();
  struct Case {
    std::string item;
    int module;  // from 1; 0: none
  };
  const Case cases[] = {{"sqrt", 1},          {"SQRT", 1},        {"Sqrt", 1}, {"upper", 0},
                        {"Upper", 0},         {"UPPER", 0},       {"2", 2},    {"twelveletter", 3},
                        {"TWELVELETTERS", 3}, {"twelvelette", 0}, {"sqr", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    testkit::JobResult dumped = dump({"-p", c.item, "lib"}, cwd);
    EXPECT_EQ(dumped.code, c.module == 0 ? 1 : 0) << dumped.errors;
    if (c.module != 0) {
      EXPECT_TRUE(dumped.output ==
                  testkit::build_module(plans[static_cast<std::size_t>(c.module - 1)],
                                        static_cast<std::uint32_t>(c.module)))
          << dumped.output.size() << " bytes";
    }
    // The number is tarv's ENTRY-<n>.
    const std::string item = c.item == "2" ? "ENTRY-2" : c.item;
    testkit::JobResult job =
        testkit::run_program({"/EXTRACT", "=out", "lib-lib", item}, {}, {}, cwd);
    EXPECT_EQ(job.code, dumped.code) << job.output;
  }
}

// "-" is standard input, from a pipe or a file: the same walk as of the file by its name.
TEST(Tarvdump, DashReadsStandardInput) {
  const std::string old = std::string(TARV_SOURCE_DIR) + "/examples/old.p22";
  const std::string bytes = testkit::read_file(old);
  const std::string program = testkit::program_path("tarvdump");
  std::string expected = dump({old}).output;
  for (std::size_t at; (at = expected.find(old)) != std::string::npos;) {
    expected.replace(at, old.size(), "-");
  }
  EXPECT_EQ(filter(program, {"-"}, bytes), expected);
  EXPECT_EQ(filter(program, {"--names", "-"}, bytes), dump({"--names", old}).output);
  EXPECT_EQ(filter(program, {"-p", "main", "--", "-"}, bytes), bytes.substr(0, 1990));

  const int fd = ::open(old.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  testkit::ChildProcess child(program, {"-"}, {.stdin_fd = fd});
  ::close(fd);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.output(), expected);
}

// Standard input is copied only as far as the walk reads it (into a file no one sees; under
// a file size limit that a copy of the whole input would pass) and counted to its end; an
// input larger than a library may be (4 GiB) is refused, as /dev/zero is at once, though its
// walk ends at its first word. A module beyond the first 64 KiB is read again whole.
TEST(Tarvdump, StandardInputIsCopiedOnlyAsFarAsTheWalkReads) {
  const std::string program = testkit::program_path("tarvdump");
  const rlim_t limit = 1 << 20;
  const std::vector<ModulePlan> plans = {
      {.kind = 1, .name = "main", .lastpagelength = 20},
      {.kind = 2, .name = "big", .pagecount = 3, .pagelength = 40000, .lastpagelength = 40000}};
  const std::string big = testkit::build_module(plans[1], 2);
  const std::string library = testkit::build_library(plans);
  const std::string fill(3 * limit, '\xff');
  {
    testkit::ChildProcess child(
        program, {"--json", "-"},
        {.input = library + fill, .file_size = limit, .collect_errors = true});
    EXPECT_EQ(child.wait(), 0) << child.errors();
    const auto objects = parse_json(child.output());
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[1].at("sha256"), "\"" + sha256of(big));
    EXPECT_EQ(objects[2].at("after"), "#" + std::to_string(fill.size()));
    EXPECT_EQ(objects[2].at("bytes"), "#" + std::to_string(library.size() + fill.size()));
  }
  {
    testkit::ChildProcess child(
        program, {"-p", "big", "-"},
        {.input = library + fill, .file_size = limit, .collect_errors = true});
    EXPECT_EQ(child.wait(), 0) << child.errors();
    EXPECT_TRUE(child.output() == big) << child.output().size() << " bytes";
  }
  const int zero = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(zero, 0) << std::strerror(errno);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-"}, std::vector<std::string>{"--names", "-"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    testkit::ChildProcess child(
        program, args,
        {.stdin_fd = zero, .file_size = limit, .timeout = 120, .collect_errors = true});
    EXPECT_EQ(child.wait(), 2);
    EXPECT_EQ(child.output(), "");
    EXPECT_EQ(child.errors(), "tarvdump: -: larger than 4 GiB\n");
  }
  ::close(zero);
  testkit::TempDir dir;
  const int directory = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0) << std::strerror(errno);
  testkit::ChildProcess child(program, {"-"}, {.stdin_fd = directory, .collect_errors = true});
  ::close(directory);
  EXPECT_EQ(child.wait(), 2);
  EXPECT_EQ(child.output(), "");
  EXPECT_EQ(child.errors(), "tarvdump: -: cannot be read: Is a directory\n");
}

// A standard output that can't be written ends with 3 and one line on standard error,
// whatever was written to it.
TEST(Tarvdump, FailingStandardOutputEndsWithAMessage) {
  const std::string old = std::string(TARV_SOURCE_DIR) + "/examples/old.p22";
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "/dev/full can't be opened: " << std::strerror(errno);
  const std::vector<std::string> cases[] = {
      {old}, {"--json", old}, {"--names", old, old}, {"-p", "main", old}, {"--version"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    testkit::ChildProcess child(testkit::program_path("tarvdump"), args,
                                {.stdout_fd = full, .collect_errors = true});
    EXPECT_EQ(child.wait(), 3);
    EXPECT_EQ(child.errors(), "tarvdump: standard output: No space left on device\n");
  }
  ::close(full);
}

}  // namespace
}  // namespace tarv
