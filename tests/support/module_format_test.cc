// Module descriptors: writehead and inhead round trips, the end of a module sequence, the
// length warning, descriptors cut off by the end of the file, the decision at a module's
// start, module names and the check of module sizes.
#include "support/module_format.h"

#include <gtest/gtest.h>

#include "builder/library_builder.h"
#include "support/head_decoder.h"
#include "testkit/job_harness.h"
#include "testkit/testkit.h"

namespace tarv::support {
namespace {

// Text shorter than the block is padded with blanks, so "ABC#DEF" gets five of them, and text
// longer than the block is cut at its size.
NameBlock field(std::string_view text) {
  NameBlock block{};
  block.fill(' ');
  for (std::size_t i = 0; i < text.size() && i < block.size(); ++i) block[i] = text[i];
  return block;
}

// Most words here have two different bytes, so a swapped byte order shows up in the comparisons.
// The length stays 44 for kind 0 too, since the length word and the number of bytes written are
// independent.
ModuleDescriptor descriptor(std::uint16_t kind, std::string_view name) {
  ModuleDescriptor d;
  d.desclength = 44;
  d.pagecount = 3;
  d.pagelength = 512;
  d.lastpagelength = 100;
  d.kind = kind;
  d.name = field(name);
  d.reserved_a = {0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C};
  d.sourcedate = 0x113F;
  d.sourcetime = 0x0399;
  d.version = 7;
  d.revision = 178;
  d.reserved_b = {0xFFFE, 0x8001};
  return d;
}

// A descriptor with every field set to a value that no read gives.
ModuleDescriptor stale() {
  // Kind 9 lies outside the kinds 0 to 7 that these tests write, so a kind that a read left
  // untouched can be told from one it set.
  ModuleDescriptor d = descriptor(9, "stale#name");
  d.reserved_a.fill(0xAAAA);
  d.reserved_b.fill(0x5555);
  d.sourcedate = d.sourcetime = 0x7777;
  return d;
}

class ModuleFormatTest : public testing::Test {
 protected:
  std::string file(const std::string& bytes) {
    // The counter gives each call its own file (m1, m2 and so on), so a file still open from an
    // earlier call is not overwritten.
    std::string path = dir / ("m" + std::to_string(++files));
    testkit::write_file(path, bytes);
    return path;
  }
  // The false opens the file that was just written for reading; true would create it anew and
  // empty it.
  void open(ObjectFile& f, const std::string& bytes) { access.openobj(f, file(bytes), false); }
  // Where `f` stands, its result taken as the job's routines take theirs.
  static std::uint32_t position_of(ObjectFile& f) {
    const std::uint32_t at = f.position();
    // The result has to be taken here: a debug build stops at the file's next operation, closing
    // included, while one is still untaken.
    EXPECT_EQ(f.take_result(), platform::kOk);
    return at;
  }

  // The order of these members matters: access is built on the runtime inside h, and destruction
  // runs backwards, so the directory goes last, after everything that may hold files in it.
  testkit::TempDir dir;
  // The "k" is the single key the console can give. The wait after a length warning uses it up, so
  // a test can cause only one such wait with a key to answer it.
  testkit::Harness h{{}, "k"};
  ObjectAccess access{h.rt};
  int files = 0;
};

TEST_F(ModuleFormatTest, DescriptorBytesFieldByField) {
  // The explicit length 44 is needed because the literal begins with a zero byte, at which a plain
  // conversion would stop. It adds up as five words (10), the name (12), six words (12), date,
  // time and version with revision (6) and two words (4).
  const std::string expected = std::string(
      "\x00\x2C"                                          // desclength 44
      "\x00\x03"                                          // pagecount 3
      "\x02\x00"                                          // pagelength 512
      "\x00\x64"                                          // lastpagelength 100
      "\x00\x02"                                          // kind 2
      "ABC#DEF     "                                      // name field
      "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C"  // six words
      "\x11\x3F"                                          // sourcedate: 1908, month 9, day 31
      "\x03\x99"                                          // sourcetime: 14:25
      "\x07\xB2"                                          // version 7, revision 178
      "\xFF\xFE\x80\x01",                                 // two words
      44);
  ObjectFile out(access);
  access.openobj(out, dir / "head", true);
  writehead(out, descriptor(2, "ABC#DEF"));
  access.closeobj(out);
  EXPECT_EQ(testkit::read_file(dir / "head"), expected);

  ObjectFile in(access);
  open(in, expected);
  ModuleDescriptor d;
  inhead(in, d);
  EXPECT_EQ(d.kind, 2);
  EXPECT_EQ(modulename(d.name), "ABC");
  EXPECT_EQ(d.version, 7);
  EXPECT_EQ(d.revision, 178);
  // 0x113F is 4415, which is 8 * 512 + 9 * 32 + 31: year 8 above the base 1900, month 9, day 31.
  EXPECT_EQ((d.sourcedate >> kYearShift) + kYearBase, 1908);
  EXPECT_EQ((d.sourcedate >> kMonthShift) & kMonthMask, 9);
  EXPECT_EQ(d.sourcedate & kDayMask, 31);
  // Comparing the whole record also covers the fields not checked one by one above, such as the
  // reserved words.
  EXPECT_EQ(d, descriptor(2, "ABC#DEF"));
  EXPECT_EQ(position_of(in), 44u);
}

TEST_F(ModuleFormatTest, WriteheadAndInheadRoundTrip) {
  const std::vector<ModuleDescriptor> table = [] {
    std::vector<ModuleDescriptor> t;
    const char* names[] = {"sortlist#", "ABCDEFGHIJKL", "  ab#x", "#lead", "a#b#c", "ab   #"};
    for (std::uint16_t kind = 0; kind <= 7; ++kind) {
      // Eight kinds share six names, so kinds 6 and 7 take the first two again. The names cover a
      // full field without a hash, leading blanks, a leading hash and several hashes.
      t.push_back(descriptor(kind, names[kind % std::size(names)]));
    }
    ModuleDescriptor odd = descriptor(5, "ABCDEFGHIJKL");
    // 32000 is the largest length that gives no warning, which the check for empty output after
    // the loop depends on. Version 255 and revision 0 are the ends of a byte's range.
    odd.desclength = 32000;
    odd.version = 255;
    odd.revision = 0;
    odd.sourcedate = 0;
    odd.sourcetime = 0xFFFF;
    t.push_back(odd);
    return t;
  }();
  for (const ModuleDescriptor& d : table) {
    SCOPED_TRACE("kind " + std::to_string(d.kind) + " " + std::string(d.name.data(), 12));
    ObjectFile out(access);
    std::string path = dir / "round";
    access.openobj(out, path, true);
    writehead(out, d);
    access.closeobj(out);
    std::string bytes = testkit::read_file(path);
    // The buffer has room for the longest descriptor; encode_head returns how much of it was used,
    // which is less for kind 0.
    std::array<std::uint8_t, kHeadSize> encoded{};
    std::size_t size = encode_head(d, encoded);
    ASSERT_EQ(bytes.size(), head_size(d.kind));
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(encoded.data()), size));

    ObjectFile in(access);
    access.openobj(in, path, false);
    // Starting from stale values shows which fields inhead really sets: whatever it skips still
    // holds the old content.
    ModuleDescriptor back = stale();
    inhead(in, back);
    EXPECT_EQ(position_of(in), head_size(d.kind));
    access.closeobj(in);
    ModuleDescriptor expected = d;
    if (d.kind == kSumKind) {
      // Kind 0 has only its five words; the rest of the record keeps what it held.
      ModuleDescriptor s = stale();
      expected = s;
      expected.desclength = d.desclength;
      expected.pagecount = d.pagecount;
      expected.pagelength = d.pagelength;
      expected.lastpagelength = d.lastpagelength;
      expected.kind = d.kind;
    }
    EXPECT_EQ(back, expected);
    // decode_head works on bytes in memory and inhead on a file. Both start from the same stale
    // record and must leave the same fields untouched.
    ModuleDescriptor decoded = stale();
    decode_head(std::span<const std::uint8_t>(encoded.data(), size), decoded);
    EXPECT_EQ(decoded, expected);
  }
  EXPECT_EQ(h.output(), "");
}

TEST_F(ModuleFormatTest, TheSequenceEndsAtEndOfFileZeroAndAbove32767) {
  struct Case {
    std::string bytes;
    std::uint32_t position;  // after inhead
  };
  // An empty file ends the sequence without an error, and nothing is consumed. In the other cases
  // just the length word is read: 0x8000 is 32768, the first length that ends the sequence, and
  // the bytes after 0xFFFF stay unread.
  for (const Case& c :
       {Case{"", 0}, Case{std::string("\x00\x00", 2), 2}, Case{std::string("\x80\x00", 2), 2},
        Case{"\xFF\xFF"
             "rest",
             2}}) {
    ObjectFile in(access);
    open(in, c.bytes);
    ModuleDescriptor d = stale();
    inhead(in, d);
    // Callers need to test for one value only, because inhead turns the end of the file and
    // lengths above 32767 into the same marker.
    EXPECT_EQ(d.desclength, kEndMarker);
    EXPECT_EQ(d.kind, stale().kind);
    EXPECT_EQ(position_of(in), c.position);
    access.closeobj(in);
  }
}

TEST_F(ModuleFormatTest, LongDescriptorIsWarnedAboutWaitedForAndUsed) {
  // 32001 is the lowest length that is warned about; the second half of the test uses 32000, the
  // highest that is not.
  testkit::ModulePlan plan{.kind = 3, .name = "bigdesc", .desclength = 32001};
  ObjectFile in(access);
  open(in, testkit::build_module(plan));
  ModuleDescriptor d;
  int flushes = h.console.flushes();
  inhead(in, d);
  EXPECT_EQ(h.output(), "!  descriptor length : 32001   bigdesc\npress any to continue \n");
  // The console must have been flushed during the call, so that the prompt can be seen while the
  // job waits for the key.
  EXPECT_GT(h.console.flushes(), flushes);
  EXPECT_EQ(h.console.getkey(), -1) << "the key was taken";
  EXPECT_EQ(d.desclength, 32001);
  // inhead reads the fixed 44 bytes whatever the length word says. Descriptor bytes beyond those
  // are left to the body walk, as its rest_of_head step.
  EXPECT_EQ(position_of(in), 44u);

  ObjectFile quiet(access);
  plan.desclength = 32000;
  open(quiet, testkit::build_module(plan));
  inhead(quiet, d);
  EXPECT_EQ(d.desclength, 32000);
  // The output accumulates over the test, so unchanged text means that the second read printed
  // nothing.
  EXPECT_EQ(h.output(), "!  descriptor length : 32001   bigdesc\npress any to continue \n");
}

TEST_F(ModuleFormatTest, DescriptorCutOffByTheEndEndsTheJob) {
  const std::string whole = testkit::build_module({.kind = 1, .name = "cut"});
  const std::string sum = testkit::build_module({.kind = 0});
  struct Case {
    std::string bytes;
    int code;
  };
  // The code tells which read fell short: 121 for a word, 122 for the name. The name takes bytes
  // 10 to 21, so a cut at 10 or 21 gives 122, while a cut at 23 splits the word after it. A single
  // byte is an error, unlike an empty file, which ends the sequence.
  for (const Case& c : {Case{whole.substr(0, 1), 121}, Case{whole.substr(0, 5), 121},
                        Case{whole.substr(0, 10), 122}, Case{whole.substr(0, 21), 122},
                        Case{whole.substr(0, 23), 121}, Case{whole.substr(0, 43), 121},
                        Case{sum.substr(0, 9), 121}}) {
    SCOPED_TRACE(c.bytes.size());
    ObjectFile in(access);
    open(in, c.bytes);
    ModuleDescriptor d;
    EXPECT_EQ(h.run([&] { inhead(in, d); }), c.code);
    ASSERT_TRUE(h.rt.pending());
    EXPECT_EQ(h.rt.pending()->code, c.code);
    // The error is cleared by hand because no report is made here that would clear it; the next
    // case has to start with nothing pending.
    h.rt.pending().reset();
    access.close_quietly(in);
  }
  ObjectFile in(access);
  open(in, sum);
  ModuleDescriptor d;
  EXPECT_EQ(h.run([&] { inhead(in, d); }), std::nullopt) << "ten bytes are a whole SUM entry";
}

// The decision over the bytes at a module's start, however many of them there are.
TEST(HeadStart, DecidesFromTheLengthAndKindWords) {
  using K = HeadStartKind;
  const std::string module = testkit::build_module({.kind = 1, .name = "m"});
  const std::string sum = testkit::build_module({.kind = 0});
  // The bytes come in by value, so the shared module stays as it is. Only the length word changes,
  // high byte first: 32001 becomes 0x7D 0x01.
  auto with_length = [](std::string bytes, std::uint16_t length) {
    bytes[0] = static_cast<char>(length >> 8);
    bytes[1] = static_cast<char>(length & 0xFF);
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
    K kind;
    // With too few bytes this is how many the next decision needs: 2 for the length word, then 10
    // to reach the end of the kind word. Otherwise it is the size of the entry found, which
    // follows from the kind and not from the length word.
    std::size_t size;
    std::uint16_t length;
    // This is set as soon as the length word is known, even when the kind is not, and stays false
    // for lengths that end the sequence.
    bool warned;
    // True only when a SUM entry or module descriptor has all of its bytes present; an end of the
    // sequence leaves it false.
    bool whole;
  };
  const Case cases[] = {
      {"no bytes", "", K::too_few_bytes, 2, 0, false, false},
      {"half a length word", module.substr(0, 1), K::too_few_bytes, 2, 0, false, false},
      {"length word alone", module.substr(0, 2), K::too_few_bytes, 10, 44, false, false},
      {"no kind word", module.substr(0, 9), K::too_few_bytes, 10, 44, false, false},
      {"end marker", std::string("\0\0", 2), K::end_marker, 2, 0, false, false},
      {"end marker before a module", std::string("\0\0", 2) + module, K::end_marker, 2, 0, false,
       false},
      {"32768 ends", with_length(module, 32768), K::long_length, 2, 32768, false, false},
      {"65535 ends", with_length(module, 65535), K::long_length, 2, 65535, false, false},
      {"32767 is used and warned", with_length(module, 32767), K::module, 44, 32767, true, true},
      {"32001 is warned", with_length(module, 32001), K::module, 44, 32001, true, true},
      {"32000 is not", with_length(module, 32000), K::module, 44, 32000, false, true},
      {"long length alone", with_length(module, 32767).substr(0, 2), K::too_few_bytes, 10, 32767,
       true, false},
      {"SUM entry", sum, K::sum_entry, 10, 10, false, true},
      {"SUM entry of length 1", with_length(sum, 1), K::sum_entry, 10, 1, false, true},
      {"SUM entry and more", sum + module, K::sum_entry, 10, 10, false, true},
      {"module", module, K::module, 44, 44, false, true},
      {"module, one byte short", module.substr(0, 43), K::module, 44, 44, false, false},
      {"module, kind word only", module.substr(0, 10), K::module, 44, 44, false, false},
      {"module of length 1", with_length(module, 1), K::module, 44, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HeadStart start = decode_head_start(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()));
    EXPECT_EQ(start.kind, c.kind);
    EXPECT_EQ(start.size, c.size);
    EXPECT_EQ(start.length, c.length);
    EXPECT_EQ(start.warned_length, c.warned);
    EXPECT_EQ(start.whole, c.whole);
    // A descriptor that is cut off after its kind word still counts as the start of a module, so
    // callers must look at whole as well.
    EXPECT_EQ(start.starts_module(), c.kind == K::sum_entry || c.kind == K::module);
  }
}

TEST(ModuleName, StopsBeforeTheFirstHashOrAfterTwelve) {
  struct Case {
    std::string_view field;
    std::string_view name;
  };
  // Blanks are not trimmed on either side: without a hash, "ab cd" keeps its seven trailing
  // blanks.
  for (const Case& c : {Case{"ABC#DEFGHIJK", "ABC"}, Case{"ABCDEFGHIJKL", "ABCDEFGHIJKL"},
                        Case{"#ABCDEFGHIJK", ""}, Case{"  ab#       ", "  ab"},
                        Case{"ab cd       ", "ab cd       "}, Case{"a#b#c       ", "a"}}) {
    EXPECT_EQ(modulename(field(c.field)), c.name) << c.field;
  }
}

TEST_F(ModuleFormatTest, BadModuleSizesEndTheJobWithCode100) {
  struct Case {
    testkit::ModulePlan plan;
    bool fits;
  };
  // The page bytes are (pagecount - 1) * pagelength + lastpagelength and must not be negative:
  // with no pages and a page length of 10, a last page of 9 gives -1 and one of 10 gives 0, an
  // empty module. A descriptor length under 44 is refused for kind 1, but a SUM entry passes with
  // length 1.
  const Case cases[] = {
      {{.kind = 2, .name = "nopages", .pagecount = 0, .pagelength = 10, .lastpagelength = 9},
       false},
      {{.kind = 2, .name = "empty", .pagecount = 0, .pagelength = 10, .lastpagelength = 10}, true},
      {{.kind = 1, .name = "short", .desclength = 43}, false},
      {{.kind = 1, .name = "exact", .desclength = 44}, true},
      {{.kind = 0, .desclength = 1}, true},
      {{.kind = 0, .pagecount = 0, .pagelength = 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan.name);
    ObjectFile in(access);
    std::string path = file(testkit::build_module(c.plan));
    access.openobj(in, path, false);
    ModuleDescriptor d;
    inhead(in, d);
    EXPECT_EQ(module_sizes_fit(d), c.fits);
    // Earlier cases have already printed their reports, so each case is compared with the output
    // as it stood before its own check.
    std::string before = h.output();
    auto code = h.run([&] { check_module(in, d, 0); });
    if (c.fits) {
      EXPECT_EQ(code, std::nullopt);
      EXPECT_EQ(h.output(), before);
    } else {
      EXPECT_EQ(code, 100);
      // A SUM entry has no name field: it is named by the empty name.
      EXPECT_EQ(h.output(), before + "*** Bad module sizes: " + c.plan.name + " in " + path + "\n");
    }
    access.close_quietly(in);
  }
}

}  // namespace
}  // namespace tarv::support
