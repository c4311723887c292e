// Libraries, object files and parameters that are cut off, inconsistent or oversized, fed
// to the real tarv program: each job ends with the exit code and first message line the
// job gives for it, and leaves the old library, the object files and whatever had the new
// library's name byte-identical, with no temporary file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "robust_fixture.h"

namespace tarv::testkit {
namespace {

namespace fs = std::filesystem;

struct BadInput {
  std::string what;
  // Written to the scratch directory; "<dir>" makes a directory, "<fifo>" a named pipe,
  // "<device>" a symbolic link to /dev/null.
  std::map<std::string, std::string> files;
  std::vector<std::string> args;
  int code;
  std::string message;   // what the output holds from its first "*" or "!" line on ("": none)
  std::string newlib{};  // the new library after a job that ended normally
  // When not empty: the message goes on, after a location of two groups of four hexadecimal
  // digits joined by a colon, with exactly this.
  std::string after_location{};
};

const std::string kDir = "<dir>";
const std::string kFifo = "<fifo>";
const std::string kDevice = "<device>";
const std::string kRunTime = "**  Called from TARV:   \n*** Runtime error ( ";
const std::string kReadPastEnd = "**  File I/O Error 100   Read past end of file\n File ";
const std::string kError121 = kRunTime + "121): Error code 121,  called from ";
const std::string kError122 = kRunTime + "122): Error code 122,  called from ";
const std::string kPastEndOfOld = kReadPastEnd + "old.P22\n Program terminated.\n";

const std::vector<std::string> kDelete = {"/DELETE", "=new", "lib-old", "x"};
const std::vector<std::string> kInsert = {"/INSERT", "=new", "lib-old", "obj"};

// Module "a" of the old library and "b" of the object file, 98 bytes each:
//   0 descriptor (44)   44 pages (10)   54 external count   56 external name (12)
//   68 first items count, 70 one item   74 second items count, 76 one item
//   80 link count       82 two links (16)
const std::string kA = bytes_of(small("a"), 1);
const std::string kB = bytes_of(small("b"), 2);
constexpr std::size_t kModuleSize = 98;

// The bytes of `plan` after `change`.
std::string flawed(ModulePlan plan, const std::function<void(ModulePlan&)>& change) {
  change(plan);
  return bytes_of(plan);
}

// Flaws that old libraries and object files are both tested with.
void no_pages(ModulePlan& plan) {  // pagecount 0 with a last page shorter than a page
  plan.pagecount = 0;
  plan.pagelength = 10;
  plan.lastpagelength = 5;
}
void short_descriptor(ModulePlan& plan) { plan.desclength = 43; }
void many_externals(ModulePlan& plan) {  // a count of 65535, and none there
  plan.externals.clear();
  plan.externalcount = 65535;
  plan.linkcount = 0;
}
void many_links(ModulePlan& plan) { plan.linkcount = 65535; }
void many_links_cut(ModulePlan& plan) {
  plan.linkcount = 65535;
  plan.cut = 200;
}

// The first 60 bytes of a module whose pagecount, pagelength and lastpagelength are all
// 65535: (65535 - 1) * 65535 + 65535 bytes of pages, beyond any 32-bit signed count.
std::string huge_of(const std::string& module) {
  return module.substr(0, 2) + word(0xFFFF) + word(0xFFFF) + word(0xFFFF) + module.substr(8, 52);
}

std::string repeat(const std::string& bytes, std::size_t times) {
  std::string out;
  out.reserve(bytes.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += bytes;
  return out;
}

std::vector<BadInput> libraries() {
  const std::string sum = bytes_of(small("", 0));
  const std::string pages0 = flawed(small("a"), no_pages);
  const std::string pages0even = flawed(small("a"), [](ModulePlan& s) {
    s.pagecount = 0;
    s.pagelength = 5;
    s.lastpagelength = 5;
  });
  const std::string desc43 = flawed(small("a"), short_descriptor);
  const std::string desc43kind7 = flawed(small("a", 7), short_descriptor);
  const std::string full_externals = flawed(small("a"), [](ModulePlan& s) {
    s.externals.assign(65535, ExternalPlan{"e", 0, 0});
  });
  const std::string full_links = flawed(small("a"), many_links);
  const std::string short_externals = flawed(small("a"), many_externals);
  const std::string short_links = flawed(small("a"), many_links_cut);
  const std::string long_desc = flawed(small("a"), [](ModulePlan& s) { s.desclength = 32001; });
  const std::string huge_pages = huge_of(kA);
  auto lib = [](std::string bytes) {
    return std::map<std::string, std::string>{{"old.p22", bytes}};
  };
  return {
      {"a descriptor of its length word alone", lib(kA.substr(0, 2)), kDelete, 121, kError121},
      {"a descriptor cut in its first words", lib(kA.substr(0, 5)), kDelete, 121, kError121},
      {"a descriptor cut before its name", lib(kA.substr(0, 10)), kDelete, 122, kError122},
      {"a descriptor cut in its name", lib(kA.substr(0, 15)), kDelete, 122, kError122},
      {"a descriptor cut right after its name", lib(kA.substr(0, 22)), kDelete, 121, kError121},
      {"a descriptor cut in its last words", lib(kA.substr(0, 40)), kDelete, 121, kError121},
      {"the external count cut off", lib(kA.substr(0, 55)), kDelete, 121, kError121},
      {"an external name cut off", lib(kA.substr(0, 60)), kDelete, 100, kPastEndOfOld},
      {"an item count cut off", lib(kA.substr(0, 69)), kDelete, 121, kError121},
      {"the link count cut off", lib(kA.substr(0, 81)), kDelete, 121, kError121},
      {"the links cut off", lib(kA.substr(0, 90)), kDelete, 100, kPastEndOfOld},
      {"a deleted module whose pages pass the end",
       lib(kA.substr(0, 50)),
       {"/DELETE", "=new", "lib-old", "a"},
       121,
       kError121},
      {"pages of 4 GiB in a copied module", lib(huge_pages), kDelete, 100, kPastEndOfOld},
      {"pages of 4 GiB in a deleted module",
       lib(huge_pages),
       {"/DELETE", "=new", "lib-old", "a"},
       121,
       kError121},
      {"a library of one byte", lib("\x01"), kDelete, 121, kError121},
      {"an empty library", lib(""), kDelete, 0, "", kEndWord},
      {"a library that is a directory", lib(kDir), kDelete, 2, "*** File does not exists: old\n"},
      {"a library that is a named pipe", lib(kFifo), kDelete, 2,
       "*** Not a regular file: old.P22\n"},
      {"a library that is a device", lib(kDevice), kDelete, 2, "*** Not a regular file: old.P22\n"},
      {"a new library name that is a named pipe",
       {{"old.p22", kA + kEndWord}, {"pipe.P22", kFifo}},
       {"/DELETE", "=pipe", "lib-old", "x"},
       5,
       "*** Not a regular file: pipe.P22\n"},
      {"a new library name that is a device",
       {{"old.p22", kA + kEndWord}, {"dev.P22", kDevice}},
       {"/DELETE", "=dev", "lib-old", "x"},
       5,
       "*** Not a regular file: dev.P22\n"},
      {"a new library name that is a directory",
       {{"old.p22", kA + kEndWord}, {"dir.P22", kDir}},
       {"/DELETE", "=dir", "lib-old", "x"},
       5,
       "**  File I/O Error 5   File access denied\n File dir.P22\n Program terminated.\n"},
      {"a length word above 32767 between modules", lib(kA + word(0x8000) + kB + kEndWord), kDelete,
       0, "", kA + kEndWord},
      {"a length word of 65535 between modules", lib(kA + word(0xFFFF) + kB), kDelete, 0, "",
       kA + kEndWord},
      {"a length word of 0 between modules", lib(kA + word(0) + kB + kEndWord), kDelete, 0, "",
       kA + kEndWord},
      {"a first length word above 32767", lib(word(0x8000) + kA), kDelete, 0, "", kEndWord},
      {"bytes after the end marker", lib(kA + kEndWord + "\x01\x02\x03garbage"), kDelete, 0, "",
       kA + kEndWord},
      {"pagecount 0 with a last page shorter than a page", lib(pages0 + kEndWord), kDelete, 100,
       "*** Bad module sizes: a in old.P22\n"},
      {"pagecount 0 with pages that add up to no bytes", lib(pages0even + kEndWord), kDelete, 0, "",
       pages0even + kEndWord},
      {"a descriptor of 43 bytes, kind 1", lib(desc43 + kEndWord), kDelete, 100,
       "*** Bad module sizes: a in old.P22\n"},
      {"a descriptor of 43 bytes, kind 7", lib(desc43kind7 + kEndWord), kDelete, 100,
       "*** Bad module sizes: a in old.P22\n"},
      {"65535 externals held in full", lib(full_externals + kEndWord), kDelete, 0, "",
       full_externals + kEndWord},
      {"65535 links held in full", lib(full_links + kEndWord), kDelete, 0, "",
       full_links + kEndWord},
      {"an external count of 65535 in a short file", lib(short_externals), kDelete, 100,
       kPastEndOfOld},
      {"a link count of 65535 in a short file", lib(short_links), kDelete, 100, kPastEndOfOld},
      {"a library of only a kind-0 entry", lib(sum), kDelete, 0, "", kEndWord},
      {"65535 modules, the most that can be numbered", lib(repeat(sum, 65534) + kA + kEndWord),
       kDelete, 0, "", kA + kEndWord},
      {"65536 modules", lib(repeat(sum, 65535) + kA + kEndWord), kDelete, 201,
       kRunTime + "201): Out of range,  called from "},
      {"a descriptor length of 32001 (the key wait finds no input)", lib(long_desc + kEndWord),
       kDelete, 0, "!  descriptor length : 32001   a\npress any to continue \n",
       long_desc + kEndWord},
  };
}

std::vector<BadInput> object_files() {
  const std::string old = kA + kEndWord;
  auto obj = [&old](std::string bytes) {
    return std::map<std::string, std::string>{{"old.p22", old}, {"obj.p22", bytes}};
  };
  const std::string pages0 = flawed(small("b"), no_pages);
  const std::string desc43 = flawed(small("b"), short_descriptor);
  const std::string long_desc = flawed(small("b"), [](ModulePlan& s) { s.desclength = 1000; });
  const std::string many_items = flawed(small("b"), [](ModulePlan& s) {
    s.externals = {ExternalPlan{"e", 65535, 0}};
    s.cut = 300;
  });
  const std::string short_externals = flawed(small("b"), many_externals);
  const std::string short_links = flawed(small("b"), many_links_cut);
  const std::string full_links = flawed(small("b"), many_links);
  // A run-time error while request building has the object file open: the report closes
  // that file and names it, once.
  const std::string cut_link_count = kB + bytes_of(small("c"), 3).substr(0, kModuleSize - 17);
  const std::string huge_pages = huge_of(kB);
  return {
      {"object pages of 4 GiB", obj(huge_pages), kInsert, 100, ""},
      {"an object descriptor cut in its first words", obj(kB.substr(0, 5)), kInsert, 121,
       kError121},
      {"an object descriptor cut in its name", obj(kB.substr(0, 15)), kInsert, 122, kError122},
      {"an object count word cut off", obj(kB.substr(0, 55)), kInsert, 121, kError121},
      {"object pages that pass the end", obj(kB.substr(0, 50)), kInsert, 100, ""},
      {"object links that pass the end", obj(kB.substr(0, 90)), kInsert, 100, ""},
      {"an object descriptor longer than the file", obj(long_desc.substr(0, 500)), kInsert, 100,
       ""},
      {"an item count that passes the end", obj(many_items), kInsert, 100, ""},
      {"an object external count of 65535 in a short file", obj(short_externals), kInsert, 100,
       "*** too many externals  : 65535\n"},
      {"an object link count of 65535 in a short file", obj(short_links), kInsert, 100,
       "*** too many links : 65535\n"},
      {"an object module of 65535 links held in full", obj(full_links + kEndWord), kInsert, 0,
       "*** too many links : 65535\n", kA + full_links + kEndWord},
      {"object pagecount 0 with a last page shorter than a page", obj(pages0), kInsert, 100,
       "*** Bad module sizes: b in obj.P22\n"},
      {"an object descriptor of 43 bytes", obj(desc43), kInsert, 100,
       "*** Bad module sizes: b in obj.P22\n"},
      {"an empty object file", obj(""), kInsert, 0, "", old},
      {"an object file that is a named pipe", obj(kFifo), kInsert, 2,
       "*** Not a regular file: obj.P22\n"},
      {"an object file that is a directory", obj(kDir), kInsert, 2,
       "**  File I/O Error 2   File not found\n File obj\n Program terminated.\n"},
      {"a second object module cut in its link count", obj(cut_link_count), kInsert, 121, kError121,
       "", "\n  File closed: obj.P22\n Program terminated.\n"},
  };
}

// Parameters and PARAMIN tokens are kept whole: "lib-" and a name of 79 characters is that
// name, a longer one names another file (none here) and is reported missing under its whole
// name, however long, on the report's line too.
std::vector<BadInput> parameters() {
  const std::string name = std::string(71, 'l') + ".p22";  // "lib-" and this: 79 characters
  const std::string old = kA + kEndWord;
  std::vector<BadInput> cases;
  struct Length {
    std::size_t length;
    int code;
    std::string message;
  };
  const std::string over80 = name + "q";
  const std::string over300 = name + std::string(221, 'q');
  const Length lengths[] = {
      {79, 0, ""},
      {80, 2, "*** File does not exists: " + over80 + "\n"},
      {300, 2, "*** File does not exists: " + over300 + "\n"},
  };
  for (const Length& l : lengths) {
    std::string item = "lib-" + name + std::string(l.length - 79, 'q');
    cases.push_back({"a parameter of " + std::to_string(l.length) + " characters",
                     {{name, old}},
                     {"/DELETE", "=new", item, "x"},
                     l.code,
                     l.message,
                     old});
    cases.push_back({"a PARAMIN token of " + std::to_string(l.length) + " characters",
                     {{name, old}, {"args", "/DELETE =new\n" + item + " x"}},
                     {"paramin-args"},
                     l.code,
                     l.message,
                     old});
  }
  // The list holds at most 65535 items.
  std::string items;
  for (int i = 0; i < 65536; ++i) items += "a\n";
  cases.push_back(
      {"a PARAMIN file of 65536 items",
       {{"old.p22", old}, {"args", items}},
       {"/DELETE", "=new", "lib-old", "paramin-args"},
       201,
       "!  error  in tarvunit. \n*** Runtime error ( 201): Out of range,  called from "});
  // A long name that names nothing is reported as written.
  cases.push_back({"a parameter of 300 characters naming nothing",
                   {{name, old}},
                   {"/DELETE", "=new", "lib-" + std::string(296, 'm'), "x"},
                   2,
                   "*** File does not exists: " + std::string(296, 'm') + "\n"});
  return cases;
}

void run_case(const BadInput& c) {
  SCOPED_TRACE(c.what);
  TempDir dir;
  for (const auto& [name, bytes] : c.files) {
    if (bytes == kDir) {
      fs::create_directory(dir.path() / name);
    } else if (bytes == kFifo) {
      ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
    } else if (bytes == kDevice) {
      fs::create_symlink("/dev/null", dir.path() / name);
    } else {
      write_file(dir / name, bytes);
    }
  }
  write_file(dir / "new.P22", "previous");
  auto before = snapshot(dir.path());
  JobResult result =
      run_program(c.args, {"TARVWORK=" + dir.path().string()}, "", dir.path().string());
  EXPECT_EQ(result.code, c.code);
  std::string message = from_message(result.output);
  EXPECT_EQ(message.substr(0, c.message.size()), c.message) << result.output;
  if (c.message.empty()) {
    EXPECT_EQ(message, "") << result.output;
  }
  if (!c.after_location.empty()) {
    EXPECT_GE(message.size(), c.message.size() + 9) << result.output;
    EXPECT_EQ(message.substr(std::min(message.size(), c.message.size() + 9)), c.after_location)
        << result.output;
  }
  auto after = snapshot(dir.path());
  if (c.code != 0) {
    expect_untouched(before, after);
    return;
  }
  EXPECT_NE(result.output.find("\n--   end of job.\n"), std::string::npos) << result.output;
  EXPECT_TRUE(after["new.P22"] == c.newlib)
      << "new library of " << after["new.P22"].size() << " bytes";
  before.erase("new.P22");
  after.erase("new.P22");
  EXPECT_EQ(after.size(), before.size()) << "a work or temporary file was left";
  expect_untouched(before, after);
}

TEST(MalformedInput, OldLibraries) {
  for (const BadInput& c : libraries()) run_case(c);
}

TEST(MalformedInput, ObjectFiles) {
  for (const BadInput& c : object_files()) run_case(c);
}

TEST(MalformedInput, OverlongParametersAndTokens) {
  for (const BadInput& c : parameters()) run_case(c);
}

// What follows the end of the walk over the old library. A length word above 32767 in the
// middle (module m2's, here at offset 196) ends the walk there: the job warns on standard
// error with the offset and the bytes not copied, and an in-place job refuses once what
// follows reads as a module, leaving the library as it was. Fill after the end is no loss.
TEST(MalformedInput, WhatFollowsTheEndOfTheWalk) {
  std::vector<ModulePlan> plans;
  for (int i = 0; i < 5; ++i) plans.push_back(small("m" + std::to_string(i)));
  const std::string whole = bytes_of(plans) + kEndWord;  // 5 modules of 98 bytes
  std::string damaged = whole;
  damaged.replace(2 * 98, 2, word(0x8000));
  const std::string kept = whole.substr(98, 4 * 98) + kEndWord;  // m0 deleted in place
  const std::vector<std::string> in_place_insert = {"/INSERT", "=old", "obj", "lib-old"};
  const std::vector<std::string> in_place_delete = {"/DELETE", "=old", "lib-old", "m0"};
  const std::string refused = "*** Module after the end at offset ";
  struct Case {
    const char* what;
    std::string library;
    std::vector<std::string> args;
    int code;
    std::string errors;
    std::string report;       // the line on standard output that refuses the job ("": none)
    std::string newlib = {};  // the library the job wrote ("": not looked at)
  };
  const Case cases[] = {
      {"a damaged length word, in place", damaged, in_place_insert, 100,
       "tarv: old.P22: walk ended at offset 196 at length word 32768; 294 bytes after it not "
       "copied\ntarv: old.P22: a module after the walk's end at offset 196: not updated in "
       "place, left as it is\n",
       refused + "196 in old.P22: library left as it is\n"},
      {"a damaged length word, to a new library",
       damaged,
       {"/DELETE", "=new", "lib-old", "m0"},
       0,
       "tarv: old.P22: walk ended at offset 196 at length word 32768; 294 bytes after it not "
       "copied\n",
       "",
       whole.substr(98, 98) + kEndWord},
      {"a damaged length word after every module extracted",
       damaged,
       {"/EXTRACT", "=x", "lib-old", "m1"},
       0,
       "",
       ""},
      {"a second library after the end marker, in place", whole + whole, in_place_delete, 100,
       "tarv: old.P22: walk ended at offset 490 at length word 0; 492 bytes after it not copied\n"
       "tarv: old.P22: a module after the walk's end at offset 490: not updated in place, left "
       "as it is\n",
       refused + "490 in old.P22: library left as it is\n"},
      {"bytes after the end marker that are no module, in place", whole + "\x01\x02\x03garbage",
       in_place_delete, 0,
       "tarv: old.P22: walk ended at offset 490 at length word 0; 10 bytes after it not copied\n",
       ""},
      {"zero fill after the end marker", whole + std::string(300, '\0'), in_place_delete, 0, "", "",
       kept},
      {"0xFF fill after the end marker", whole + std::string(300, '\xff'), in_place_delete, 0, "",
       ""},
      {"0xFF fill in the end marker's place", bytes_of(plans) + std::string(300, '\xff'),
       in_place_delete, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "old.P22", c.library);
    write_file(dir / "obj.p22", bytes_of(small("n")));
    const auto before = snapshot(dir.path());
    ChildProcess job(program_path("tarv"), c.args,
                     {.env = {"TARVWORK=" + dir.path().string()},
                      .cwd = dir.path().string(),
                      .timeout = 60,
                      .collect_errors = true});
    EXPECT_EQ(job.wait(), c.code) << job.output();
    EXPECT_EQ(job.errors(), c.errors);
    const std::string message = from_message(job.output());
    EXPECT_EQ(message, c.report) << job.output();
    if (c.code != 0) expect_untouched(before, snapshot(dir.path()));
    const std::string written = c.args[1] == "=old" ? "old.P22" : "new.P22";
    if (!c.newlib.empty()) {
      EXPECT_TRUE(read_file(dir / written) == c.newlib) << "the library written";
    }
  }
}

}  // namespace
}  // namespace tarv::testkit
