// Building object files and libraries from plans and from text descriptions.
#include "builder/library_builder.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "support/coding.h"
#include "support/module_walk.h"

namespace tarv::testkit {

namespace {

using support::ModuleDescriptor;

// The filler: an xorshift sequence started from the seed. It never makes `out` longer than
// `limit`, so a module that declares gigabytes and is cut short is built in a moment.
class Filler {
 public:
  // The multiplier is odd, so no two seeds share a start state. The added constant keeps seed 0
  // away from state 0, where xorshift would yield zero bytes for ever.
  Filler(std::uint32_t seed, std::size_t limit)
      : state_(seed * 2654435761u + 0x9E3779B9u), limit_(limit) {}
  // The limit applies to the whole of `out`, not to this call: with limit 100 and 44 bytes already
  // there, a request for 1000 adds 56.
  void append(std::string& out, std::size_t count) {
    // This test must come before the subtraction below, which is unsigned and would wrap to a huge
    // count once `out` is past the limit.
    if (out.size() >= limit_) return;
    count = std::min(count, limit_ - out.size());
    for (std::size_t i = 0; i < count; ++i) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 17;
      state_ ^= state_ << 5;
      out += static_cast<char>(state_ & 0xFF);
    }
  }

 private:
  std::uint32_t state_;
  std::size_t limit_;
};

void append_word(std::string& out, std::uint16_t word) { support::append_high16(out, word); }

// The field comes out at exactly kNameFieldSize bytes: a longer text loses its tail and an empty
// one becomes all blanks. Unlike name_field, it adds no "#".
void append_field(std::string& out, std::string_view text) {
  std::string field(text.substr(0, support::kNameFieldSize));
  field.resize(support::kNameFieldSize, ' ');
  out += field;
}

// The buffer has room for a full head, but just the bytes encode_head reports are returned, so a
// shorter head brings no zero padding along.
std::string head_bytes(const ModuleDescriptor& desc) {
  std::array<std::uint8_t, support::kHeadSize> bytes{};
  std::size_t size = support::encode_head(desc, bytes);
  return std::string(reinterpret_cast<const char*>(bytes.data()), size);
}

// Writes the body of the plan's module: the plan's externals and counts, filler for the
// bytes the format does not interpret. A count word the plan gives instead of the real one
// is written, but the planned externals follow it.
class BodyWriter final : public support::BodyVisitor {
 public:
  BodyWriter(std::string& out, const ModulePlan& plan, Filler& fill)
      : out_(out), plan_(plan), fill_(fill) {}

  bool bytes(const support::BodyStep& step, std::int64_t count) override {
    // An external's name has its own fixed width, so `count` is not used for it. step.external
    // counts from 1: external 1 is externals[0].
    if (step.part == support::BodyPart::external_name) {
      append_field(out_, plan_.externals[step.external - 1].name);
    } else if (count > 0) {
      // `count` is signed. The test above keeps a negative one from turning into an enormous size
      // in this cast.
      fill_.append(out_, static_cast<std::size_t>(count));
    }
    return true;
  }
  // `word` goes into the file, while `entries` tells the walker how many items follow. They can
  // differ for the externals alone: with two externals and extcount=5 the file says 5, yet two are
  // written. Were the walker given 5, bytes() would index past the end of plan_.externals.
  bool count(const support::BodyStep& step, std::uint16_t& entries) override {
    std::uint16_t word = 0;
    switch (step.part) {
      case support::BodyPart::externalcount:
        entries = static_cast<std::uint16_t>(plan_.externals.size());
        word = plan_.externalcount.value_or(entries);
        break;
      case support::BodyPart::first_count:
        entries = word = plan_.externals[step.external - 1].first_items;
        break;
      case support::BodyPart::second_count:
        entries = word = plan_.externals[step.external - 1].second_items;
        break;
      // The link count takes this branch; the other count parts have their cases above.
      default:
        entries = word = plan_.linkcount;
        break;
    }
    append_word(out_, word);
    return true;
  }

 private:
  // References, so the string, the plan and the filler must outlive the writer. `fill_` measures
  // its limit against this same string, which already holds the head.
  std::string& out_;
  const ModulePlan& plan_;
  Filler& fill_;
};

}  // namespace

support::NameBlock name_field(const ModulePlan& plan) {
  std::string field = plan.name.substr(0, support::kNameFieldSize);
  // A "#" ends the name for a reader, so the blanks after it are not part of it. "ab" becomes
  // "ab#" and nine blanks; a name that fills the field has no room for the mark and gets none.
  if (!plan.raw_name && field.size() < support::kNameFieldSize) field += '#';
  field.resize(support::kNameFieldSize, ' ');
  support::NameBlock block{};
  std::memcpy(block.data(), field.data(), block.size());
  return block;
}

ModuleDescriptor descriptor_of(const ModulePlan& plan) {
  ModuleDescriptor desc;
  bool sum = plan.kind == support::kSumKind;
  // A planned length is taken as it is, even one that does not suit the kind, so that odd
  // descriptors can be built.
  desc.desclength = plan.desclength.value_or(
      static_cast<std::uint16_t>(sum ? support::kSumHeadSize : support::kHeadSize));
  desc.pagecount = plan.pagecount;
  desc.pagelength = plan.pagelength;
  desc.lastpagelength = plan.lastpagelength;
  desc.kind = plan.kind;
  // A sum module stops here: its name, date, version and reserved words keep the descriptor's
  // defaults, whatever the plan says.
  if (sum) return desc;
  desc.name = name_field(plan);
  desc.reserved_a = plan.reserved_a;
  desc.sourcedate = plan.sourcedate;
  desc.sourcetime = plan.sourcetime;
  desc.version = plan.version;
  desc.revision = plan.revision;
  desc.reserved_b = plan.reserved_b;
  return desc;
}

std::string build_module(const ModulePlan& plan, std::uint32_t seed) {
  ModuleDescriptor desc = descriptor_of(plan);
  // The filler gets the cut as its limit, so bytes that would be thrown away below are not
  // generated.
  Filler fill(seed, plan.cut.value_or(std::numeric_limits<std::size_t>::max()));
  std::string out = head_bytes(desc);
  // Without `sum_body` a sum module is its head alone; for other kinds that flag has no effect.
  if (plan.kind != support::kSumKind || plan.sum_body) {
    BodyWriter writer(out, plan, fill);
    support::walk_body(desc, writer);
  }
  // Still needed after the filler's limit, because the head, the external names and the count
  // words are appended without regard to it. With cut=20 a 44-byte head is first written whole,
  // then trimmed. A cut beyond the module's end adds nothing.
  if (plan.cut && *plan.cut < out.size()) out.resize(*plan.cut);
  return out;
}

std::string build_library(const std::vector<ModulePlan>& modules, bool end_marker) {
  std::string out;
  std::uint32_t seed = 0;
  // The increment comes first, so the first module has seed 1. DescriptionReader::build numbers
  // its modules the same way, so equal plans give equal bytes by either route.
  for (const ModulePlan& plan : modules) out += build_module(plan, ++seed);
  if (end_marker) append_word(out, support::kEndMarker);
  return out;
}

// ---- Text descriptions ----

namespace {

struct Token {
  std::string text;
  // Set when some part of the token stood in quotes. The text itself no longer shows this, and
  // module_plan needs it to tell a name from a key.
  bool quoted = false;
};

struct KindName {
  std::string_view word;
  std::uint16_t kind;
};

constexpr KindName kKindNames[] = {
    {"sum", 0}, {"program", 1}, {"procedure", 2}, {"function", 3}, {"data", 6},
};

// Reads one description from top to bottom. build() advances `line_` and the const helpers parse
// pieces of that line, so fail() can report the place without being passed it. `line_` is not
// reset, so use a new reader for each text.
class DescriptionReader {
 public:
  std::string build(std::string_view text);

 private:
  [[noreturn]] void fail(const std::string& what) const { throw DescriptionError(line_, what); }
  std::vector<Token> tokenize(std::string_view line) const;
  std::uint32_t number(std::string_view text, std::uint32_t max, std::string_view what) const;
  std::vector<std::string_view> split(std::string_view text, char by, std::size_t parts,
                                      std::string_view what) const;
  std::uint16_t kind_of(std::string_view text) const;
  void set_key(ModulePlan& plan, std::string_view key, std::string_view value) const;
  void add_externals(ModulePlan& plan, std::string_view list) const;
  ModulePlan module_plan(const std::vector<Token>& tokens) const;
  void append_bytes(std::string& out, const std::vector<Token>& tokens) const;

  std::size_t line_ = 0;
};

std::string DescriptionReader::build(std::string_view text) {
  std::string out;
  std::uint32_t seed = 0;
  while (!text.empty()) {
    // Counted before the line is parsed, so errors number from 1 and blank or comment lines count
    // too.
    ++line_;
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // After a final newline this leaves an empty rest, which ends the loop; a last line without a
    // newline is handled by the npos case.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    std::vector<Token> tokens = tokenize(line);
    if (tokens.empty()) continue;
    const std::string& word = tokens[0].text;
    if (word == "module") {
      out += build_module(module_plan(tokens), ++seed);
    } else if (word == "bytes") {
      // Raw bytes use up no seed, so adding such a line leaves the filler of the modules after it
      // unchanged.
      append_bytes(out, tokens);
    } else if (word == "end" && tokens.size() == 1) {
      // Reading goes on after the marker, so a description can put bytes or modules behind it.
      // "end" with anything after it falls through to the error.
      append_word(out, support::kEndMarker);
    } else {
      fail("expected module, bytes or end, not \"" + word + "\"");
    }
  }
  return out;
}

std::vector<Token> DescriptionReader::tokenize(std::string_view line) const {
  std::vector<Token> tokens;
  std::size_t i = 0;
  auto blank = [&](std::size_t at) {
    // Counting "\r" as a blank lets files with CRLF line ends read the same.
    return line[at] == ' ' || line[at] == '\t' || line[at] == '\r';
  };
  while (i < line.size()) {
    if (blank(i)) {
      ++i;
      continue;
    }
    // Reached only between tokens, which is why the "#" in ab#x stays part of the name.
    if (line[i] == '#') break;  // a comment to the end of the line
    Token token;
    while (i < line.size() && !blank(i)) {
      if (line[i] != '"') {
        token.text += line[i++];
        continue;
      }
      // Quoted and plain pieces that touch form one token: ab"c d"e gives "abc de". Blanks and "#"
      // inside quotes are kept, and "" makes an empty but quoted token. There is no escape for a
      // quote itself.
      std::size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) fail("a quote is not closed");
      token.text += line.substr(i + 1, close - i - 1);
      token.quoted = true;
      i = close + 1;
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

std::uint32_t DescriptionReader::number(std::string_view text, std::uint32_t max,
                                        std::string_view what) const {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    // from_chars does not accept the prefix even in base 16, so it is removed first. A bare "0x"
    // leaves an empty text and is refused below.
    text.remove_prefix(2);
    base = 16;
  }
  std::uint32_t value = 0;
  auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Each test catches something different: `error` a sign, a blank or a value beyond 32 bits,
  // `rest` trailing text as in "12ab", and `max` a number too large for its field, such as 70000
  // for a word.
  if (text.empty() || error != std::errc{} || rest != text.data() + text.size() || value > max) {
    fail(std::string(what) + ": \"" + std::string(text) + "\" is no number up to " +
         std::to_string(max));
  }
  return value;
}

// The pieces are views into `text` and must not outlive it. Empty pieces are kept: "a,,b" gives
// three and an empty text gives one. With `parts` 0 the number of pieces is free.
std::vector<std::string_view> DescriptionReader::split(std::string_view text, char by,
                                                       std::size_t parts,
                                                       std::string_view what) const {
  std::vector<std::string_view> pieces;
  for (;;) {
    std::size_t at = text.find(by);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  if (parts != 0 && pieces.size() != parts) {
    fail(std::string(what) + " needs " + std::to_string(parts) + " parts separated by " + by);
  }
  return pieces;
}

std::uint16_t DescriptionReader::kind_of(std::string_view text) const {
  for (const KindName& k : kKindNames) {
    if (k.word == text) return k.kind;
  }
  // A misspelt kind word ends up here too and is reported as no number.
  return static_cast<std::uint16_t>(number(text, 0xFFFF, "kind"));
}

// Adds to the list, so a second ext key extends the first. "3*ab:1:2" adds three equal externals
// and "0*ab:1:2" none. Since the text is split at ",", "*" and ":", a name cannot hold these, even
// in quotes.
void DescriptionReader::add_externals(ModulePlan& plan, std::string_view list) const {
  for (std::string_view item : split(list, ',', 0, "ext")) {
    std::uint32_t repeat = 1;
    if (std::size_t star = item.find('*'); star != std::string_view::npos) {
      repeat = number(item.substr(0, star), 0xFFFF, "ext repeat");
      item.remove_prefix(star + 1);
    }
    auto parts = split(item, ':', 3, "ext");
    ExternalPlan ext{std::string(parts[0]),
                     static_cast<std::uint16_t>(number(parts[1], 0xFFFF, "ext first items")),
                     static_cast<std::uint16_t>(number(parts[2], 0xFFFF, "ext second items"))};
    plan.externals.insert(plan.externals.end(), repeat, ext);
  }
}

void DescriptionReader::set_key(ModulePlan& plan, std::string_view key,
                                std::string_view value) const {
  auto word = [&](std::string_view text, std::string_view what) {
    return static_cast<std::uint16_t>(number(text, 0xFFFF, what));
  };
  auto byte = [&](std::string_view text, std::string_view what) {
    return static_cast<std::uint8_t>(number(text, 0xFF, what));
  };
  if (key == "desc") {
    plan.desclength = word(value, "desc");
  } else if (key == "pages") {
    auto p = split(value, '/', 3, "pages");
    plan.pagecount = word(p[0], "pagecount");
    plan.pagelength = word(p[1], "pagelength");
    plan.lastpagelength = word(p[2], "lastpagelength");
  } else if (key == "date") {
    if (value.find('-') == std::string_view::npos) {
      plan.sourcedate = word(value, "date");
    } else {
      auto d = split(value, '-', 3, "date");
      // These limits are upper bounds, not a calendar check: month 0 or 15 passes, as do hour 31
      // and minute 63 below.
      plan.sourcedate = support::date_word(static_cast<int>(number(d[0], 2027, "year")),
                                           static_cast<int>(number(d[1], 15, "month")),
                                           static_cast<int>(number(d[2], 31, "day")));
    }
  } else if (key == "time") {
    if (value.find(':') == std::string_view::npos) {
      plan.sourcetime = word(value, "time");
    } else {
      auto t = split(value, ':', 2, "time");
      plan.sourcetime = support::time_word(static_cast<int>(number(t[0], 31, "hour")),
                                           static_cast<int>(number(t[1], 63, "minute")));
    }
  } else if (key == "version") {
    auto v = split(value, '.', 2, "version");
    plan.version = byte(v[0], "version");
    plan.revision = byte(v[1], "revision");
  } else if (key == "ext") {
    add_externals(plan, value);
  } else if (key == "extcount") {
    plan.externalcount = word(value, "extcount");
  } else if (key == "links") {
    plan.linkcount = word(value, "links");
  } else if (key == "spare") {
    // All the words must be given at once. They fill reserved_a first, then reserved_b, whose
    // index therefore starts again at 0.
    auto w = split(value, ',', plan.reserved_a.size() + plan.reserved_b.size(), "spare");
    for (std::size_t i = 0; i < w.size(); ++i) {
      std::uint16_t v = word(w[i], "spare");
      if (i < plan.reserved_a.size()) {
        plan.reserved_a[i] = v;
      } else {
        plan.reserved_b[i - plan.reserved_a.size()] = v;
      }
    }
  } else if (key == "body") {
    if (value != "yes" && value != "no") fail("body=yes or body=no");
    plan.sum_body = value == "yes";
  } else if (key == "cut") {
    // cut=0 is a real cut that leaves the module empty; leaving the key out keeps it whole.
    plan.cut = number(value, 0xFFFFFFFF, "cut");
  } else {
    fail("unknown key \"" + std::string(key) + "\"");
  }
}

ModulePlan DescriptionReader::module_plan(const std::vector<Token>& tokens) const {
  if (tokens.size() < 2) fail("module needs a kind");
  ModulePlan plan;
  plan.kind = kind_of(tokens[1].text);
  std::size_t next = 2;
  // The name is optional, so an unquoted token with "=" here is taken as the first key. Quotes
  // make it a name even with "=" inside.
  if (next < tokens.size() &&
      (tokens[next].quoted || tokens[next].text.find('=') == std::string::npos)) {
    plan.name = tokens[next].text;
    plan.raw_name = tokens[next].quoted || plan.name.find('#') != std::string::npos;
    // Refused here because name_field would shorten a longer name without a word.
    if (plan.name.size() > support::kNameFieldSize) fail("a name has at most 12 characters");
    ++next;
  }
  for (; next < tokens.size(); ++next) {
    std::string_view item = tokens[next].text;
    // The first "=" separates, so a value may contain further ones.
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) fail("expected KEY=VALUE, not \"" + std::string(item) + "\"");
    set_key(plan, item.substr(0, eq), item.substr(eq + 1));
  }
  return plan;
}

void DescriptionReader::append_bytes(std::string& out, const std::vector<Token>& tokens) const {
  std::string hex;
  // The digits are joined before pairing, so blanks may fall anywhere: "7d0 100" gives the bytes
  // 7d, 01 and 00.
  for (std::size_t i = 1; i < tokens.size(); ++i) hex += tokens[i].text;
  // An even length also guarantees that the two-digit steps below stay inside the string.
  if (hex.size() % 2 != 0) fail("bytes need two hex digits each");
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    auto [rest, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    // "7g" parses as 7 without an error, so the end position has to be checked as well.
    if (error != std::errc{} || rest != hex.data() + i + 2) {
      fail("\"" + hex.substr(i, 2) + "\" is no hex byte");
    }
    out += static_cast<char>(value);
  }
}

}  // namespace

std::string build_from_text(std::string_view text) { return DescriptionReader().build(text); }

}  // namespace tarv::testkit
