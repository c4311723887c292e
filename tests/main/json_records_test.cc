// --json: standard output carries one JSON object a line, each parsed here by Python's json
// module after a strict decoding as UTF-8. Every record begins with "type" and "schema" 1;
// the module records say what the listing of the same job says, line for line; warnings
// and items not found get records of their own; and the last record tells the exit code,
// whether the new library was kept, and the counts, whatever the job's end. Diagnostics
// stay on standard error as without the switch.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "job_fixture.h"
#include "testkit/child_process.h"

namespace tarv::testkit {
namespace {

namespace fs = std::filesystem;

// A record's fields in their order: a key and its value as text, "null", "true", "false", a
// number's digits, or '"' and a string's characters as Latin-1 bytes.
using Fields = std::vector<std::pair<std::string, std::string>>;

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// Each line of `text` as Python reads it; a failure when Python refuses any of it (a line
// that is no JSON object, a key given twice, text that is not UTF-8).
std::vector<Fields> parse_records(const std::string& text) {
  static constexpr const char* kScript = R"(
import sys, json
text = sys.stdin.buffer.read().decode('utf-8')
assert text == '' or text.endswith('\n'), 'the output ends inside a line'
for line in text.split('\n')[:-1]:
    pairs = json.loads(line, object_pairs_hook=lambda pairs: pairs)
    assert isinstance(pairs, list), line
    assert len(set(k for k, _ in pairs)) == len(pairs), 'a key twice in ' + line
    out = []
    for key, value in pairs:
        if value is None or isinstance(value, bool):
            shown = json.dumps(value)
        elif isinstance(value, int):
            shown = str(value)
        elif isinstance(value, str):
            shown = '"' + value.encode('latin-1').hex()
        else:
            raise SystemExit('unexpected value in ' + line)
        out.append(key.encode('latin-1').hex() + ':' + shown)
    print(' '.join(out))
)";
  const std::string python = find_program("python3");
  if (python.empty()) {
    ADD_FAILURE() << "python3 is not installed";
    return {};
  }
  ChildProcess child(python, {"-c", kScript}, {.input = text, .collect_errors = true});
  EXPECT_EQ(child.wait(), 0) << child.errors() << "\nin:\n" << text;
  std::vector<Fields> records;
  std::istringstream lines(child.output());
  for (std::string line; std::getline(lines, line);) {
    Fields fields;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      const std::size_t colon = word.find(':');
      std::string value = word.substr(colon + 1);
      if (value.starts_with('"')) value = '"' + from_hex(value.substr(1));
      fields.emplace_back(from_hex(word.substr(0, colon)), value);
    }
    records.push_back(fields);
  }
  return records;
}

std::map<std::string, std::string> as_map(const Fields& fields) {
  return {fields.begin(), fields.end()};
}

std::string string_value(const std::string& text) { return '"' + text; }

using JsonRecords = JobTest;

// Every record names its type and the schema first, and the end record comes last, once.
void expect_frame(const std::vector<Fields>& records) {
  ASSERT_FALSE(records.empty());
  for (std::size_t i = 0; i < records.size(); ++i) {
    ASSERT_GE(records[i].size(), 2u);
    EXPECT_EQ(records[i][0].first, "type");
    EXPECT_EQ(records[i][1], (std::pair<std::string, std::string>("schema", "1")));
    EXPECT_EQ(records[i][0].second == string_value("end"), i + 1 == records.size()) << i;
  }
}

// The module records of a job against the module lines of its listing: the same modules
// in the same order with the same fields.
TEST_F(JsonRecords, ModuleRecordsSayWhatTheListingSays) {
  const std::vector<std::vector<std::string>> jobs = {
      {"/INSERT", "=new", "obj", "lib-old"},
      {"/DELETE", "=new", "lib-old", "b", "ENTRY-1"},
      {"/EXTRACT", "=new", "lib-old", "c", "a"},
  };
  const std::regex module_line(
      R"( *([0-9]+)  (\S+) *(.*)  ([0-9]{4}\.[0-9]{2}\.[0-9]{2}):([0-9]{2}\.[0-9]{2}) +([0-9]+\.[0-9]+) +(\w+))");
  for (const auto& job : jobs) {
    SCOPED_TRACE(job[0]);
    write_modules("old.p22", {module(2, "a"), module(3, "b"), module(6, "c")}, true);
    write_modules("obj.p22", {module(3, "b"), module(1, "main")}, false, 9);
    const JobResult listed = tarv(job);
    std::vector<std::string> with_json = job;
    with_json.push_back("--json");
    const JobResult recorded = tarv(with_json);
    EXPECT_EQ(recorded.code, listed.code);
    EXPECT_EQ(recorded.errors, listed.errors);
    const std::vector<Fields> records = parse_records(recorded.output);
    expect_frame(records);
    // The head: the operation and both libraries.
    ASSERT_GE(records.size(), 2u);
    const auto head = as_map(records[0]);
    EXPECT_EQ(head.at("type"), string_value("job"));
    EXPECT_EQ(head.at("operation"), string_value(job[0].substr(1) == "INSERT"   ? "insert"
                                                 : job[0].substr(1) == "DELETE" ? "delete"
                                                                                : "extract"));
    EXPECT_EQ(head.at("old"), string_value("old.P22"));
    EXPECT_EQ(head.at("new"), string_value("new.P22"));
    std::string full = path("new.P22");
    for (char& c : full) c = c == '/' ? '\\' : static_cast<char>(std::toupper(c));
    EXPECT_EQ(head.at("newpath"), string_value(full));
    EXPECT_EQ(head.count("olddate"), 1u);

    std::vector<std::map<std::string, std::string>> expected;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (!std::regex_match(line, m, module_line)) continue;
      const std::string action = m[7] == "inserted" ? "replaced" : m[7].str();
      const std::string date = m[4], time = m[5];
      const std::string iso = date.substr(0, 4) + "-" + date.substr(5, 2) + "-" +
                              date.substr(8, 2) + "T" + time.substr(0, 2) + ":" + time.substr(3);
      expected.push_back({{"number", m[1]},
                          {"kindname", string_value(m[2])},
                          {"name", string_value(m[3])},
                          {"date", string_value(date)},
                          {"time", string_value(time)},
                          {"isodate", string_value(iso)},
                          {"version", string_value(m[6])},
                          {"action", string_value(action)}});
    }
    ASSERT_FALSE(expected.empty()) << listed.output;
    ASSERT_EQ(records.size(), expected.size() + 2) << recorded.output;
    std::map<std::string, int> counts;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      auto record = as_map(records[i + 1]);
      EXPECT_EQ(record.at("type"), string_value("module"));
      const bool from_object = record.at("action") == string_value("replaced") ||
                               record.at("action") == string_value("appended");
      EXPECT_EQ(record.at("object"), from_object ? string_value("obj.P22") : "null");
      ++counts[record.at("action").substr(1)];
      for (const auto& [key, value] : expected[i]) EXPECT_EQ(record.at(key), value) << key;
    }
    const auto end = as_map(records.back());
    EXPECT_EQ(end.at("code"), "0");
    EXPECT_EQ(end.at("kept"), "true");
    EXPECT_EQ(end.at("dryrun"), "false");
    for (const std::string action : {"replaced", "appended", "deleted", "extracted"}) {
      EXPECT_EQ(end.at(action), std::to_string(counts[action])) << action;
    }
    EXPECT_EQ(end.at("notfound"), "0");
    EXPECT_EQ(end.at("warnings"), "0");
  }
}

// Items not found and warnings get their records, a dry run keeps nothing, a job that fails
// ends with its code and no new library, and --quiet leaves standard output empty.
TEST_F(JsonRecords, EveryEndOfAJobHasItsEndRecord) {
  write_modules("old.p22", {module(2, "a"), module(3, "b")}, true);
  // An object file that offers one name twice: the second is warned about.
  write_modules("twice.p22", {module(2, "x"), module(2, "x")}, false, 4);
  // A library whose walk ends at a length word above 32767 with bytes after it.
  write_file(path("tail.p22"), bytes_of({module(2, "a")}) + std::string("\x80\x00junkjunk", 10));
  struct Case {
    std::string what;
    std::vector<std::string> args;
    int code;
    std::vector<std::string> types;  // of the records in order
    std::map<std::string, std::string> end;
    bool new_library;
  };
  const std::vector<Case> cases = {
      {"items not found",
       {"--json", "/EXTRACT", "=new", "lib-old", "nosuch", "a", "ENTRY-9"},
       1,
       {"job", "module", "notfound", "notfound", "end"},
       {{"code", "1"}, {"kept", "true"}, {"extracted", "1"}, {"notfound", "2"}},
       true},
      {"a warning",
       {"--json", "/INSERT", "=new", "twice", "lib-old"},
       0,
       {"warning", "job", "module", "module", "end"},  // both are appended, as listed
       {{"code", "0"}, {"kept", "true"}, {"appended", "2"}, {"warnings", "1"}},
       true},
      {"bytes after the walk's end",
       {"--json", "/DELETE", "=new", "lib-tail", "a"},
       0,
       {"job", "module", "warning", "end"},
       {{"code", "0"}, {"kept", "true"}, {"deleted", "1"}, {"warnings", "1"}},
       true},
      {"a dry run",
       {"--json", "-n", "/DELETE", "=new", "lib-old", "a"},
       0,
       {"job", "module", "end"},
       {{"code", "0"}, {"kept", "false"}, {"dryrun", "true"}, {"deleted", "1"}},
       false},
      {"a missing library",
       {"--json", "/DELETE", "=new", "lib-missing", "a"},
       2,
       {"end"},
       {{"code", "2"}, {"kept", "false"}, {"deleted", "0"}},
       false},
      {"a help text", {"--json", "HELP"}, 1, {"end"}, {{"code", "1"}, {"kept", "false"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path("new.P22"));
    const JobResult result = tarv(c.args);
    EXPECT_EQ(result.code, c.code);
    const std::vector<Fields> records = parse_records(result.output);
    expect_frame(records);
    std::vector<std::string> types;
    for (const Fields& record : records) types.push_back(record[0].second.substr(1));
    EXPECT_EQ(types, c.types) << result.output;
    if (records.empty()) continue;
    const auto end = as_map(records.back());
    for (const auto& [key, value] : c.end) EXPECT_EQ(end.at(key), value) << key;
    EXPECT_EQ(exists(path("new.P22")), c.new_library);
    // Standard error as without the switch.
    std::vector<std::string> plain;
    for (const std::string& arg : c.args) {
      if (arg != "--json") plain.push_back(arg);
    }
    fs::remove(path("new.P22"));
    EXPECT_EQ(result.errors, tarv(plain).errors);
  }
  // The records' own texts.
  const JobResult found = tarv({"--json", "/EXTRACT", "=new", "lib-old", "nosuch"});
  const std::vector<Fields> records = parse_records(found.output);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(as_map(records[1]),
            (std::map<std::string, std::string>{{"type", string_value("notfound")},
                                                {"schema", "1"},
                                                {"library", string_value("old.P22")},
                                                {"item", string_value("nosuch")}}));
  const JobResult warned = tarv({"--json", "/INSERT", "=new", "twice", "lib-old"});
  const std::vector<Fields> warning = parse_records(warned.output);
  ASSERT_FALSE(warning.empty());
  EXPECT_EQ(
      as_map(warning[0]),
      (std::map<std::string, std::string>{
          {"type", string_value("warning")},
          {"schema", "1"},
          {"file", string_value("twice.P22")},
          {"message", string_value("duplicate entry name: x (module at offset " +
                                   std::to_string(bytes_of({module(2, "x")}, 4).size()) + ")")}}));
  EXPECT_EQ(warned.errors, "tarv: twice.P22: warning: duplicate entry name: x (module at offset " +
                               std::to_string(bytes_of({module(2, "x")}, 4).size()) + ")\n");
  const JobResult quiet = tarv({"--json", "-q", "/DELETE", "=new", "lib-old", "a"});
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.output, "");
}

// A name's bytes reach the record as they are: control bytes, quotes and bytes above 0x7F
// as JSON escapes, which Python reads back to the same bytes; a name field without "#" is
// the name without the blanks that fill it.
TEST_F(JsonRecords, NamesKeepTheirBytes) {
  ModulePlan odd = module(2, std::string("q\"\\\x01\xe9") + "z");
  ModulePlan filled = module(2, "plot");
  filled.raw_name = true;
  write_modules("old.p22", {odd, filled}, true);
  const JobResult result = tarv({"--json", "/DELETE", "=new", "lib-old", "ENTRY-1", "ENTRY-2"});
  EXPECT_EQ(result.code, 0);
  const std::vector<Fields> records = parse_records(result.output);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(as_map(records[1]).at("name"), string_value(std::string("q\"\\\x01\xe9") + "z"));
  EXPECT_EQ(as_map(records[2]).at("name"), string_value("plot"));
  const JobResult listed = tarv({"/DELETE", "=new", "lib-old", "ENTRY-2"});
  EXPECT_NE(listed.output.find(" plot          1990"), std::string::npos) << listed.output;
}

}  // namespace
}  // namespace tarv::testkit
