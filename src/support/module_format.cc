// Reading and writing module descriptors, the module name, and the check of module sizes.
#include "support/module_format.h"

#include <string>

#include "support/coding.h"
#include "support/exit_codes.h"

namespace tarv::support {

namespace {

// The name that messages give for a module: a SUM entry has no name field, so its record
// still holds the name of an earlier module; it is named by the empty name.
std::string_view message_name(const ModuleDescriptor& desc) {
  return desc.kind == kSumKind ? std::string_view{} : modulename(desc.name);
}

// A descriptor length from 32001 to 32767 is suspicious but used: the operator is told and
// the job waits for a key.
void length_warning(ObjectFile& file, const ModuleDescriptor& desc) {
  Runtime& rt = file.access().runtime();
  rt.write("!  descriptor length : ");
  rt.write(std::to_string(desc.desclength));
  rt.write("   ");
  rt.writeln(rt.shown(message_name(desc)));
  std::string_view name = message_name(desc);
  rt.warn(file.name(), (name.empty() ? std::string("a module") : "module " + std::string(name)) +
                           ": descriptor length " + std::to_string(desc.desclength));
  rt.write("press any to continue ");
  rt.flush();
  if (rt.may_wait()) rt.host().console().getkey();
  rt.writeln();
}

// Reads `count` bytes that follow each other in the descriptor. Cut short, the job ends with
// 122 when the cut falls in the first `name_bytes` bytes of the block (the name field), else
// with 121: the errors that the word and name reads give.
void read_block(ObjectFile& file, std::uint8_t* bytes, std::size_t count, std::size_t name_bytes) {
  auto moved = file.read(bytes, static_cast<std::uint32_t>(count));
  file.access().fileiocheck(file);
  if (moved == count) return;
  file.access().runtime().run_error(moved < name_bytes ? kShortNameRead : kShortWordRead,
                                    {file.name(), kEndsInsideModule});
}

// The descriptor at the position from the bytes the file holds, when they hold all of it and
// it is no end marker; the file then stands after it.
bool held_head(ObjectFile& file, ModuleDescriptor& desc) {
  const std::uint8_t* view = nullptr;
  std::uint32_t held = file.hold(kHeadSize, /*take=*/false, view);
  file.access().fileiocheck(file);
  const HeadStart start = decode_head_start(std::span<const std::uint8_t>(view, held));
  if (!start.starts_module() || !start.whole) return false;
  decode_head(std::span<const std::uint8_t>(view, start.size), desc);
  file.hold(static_cast<std::uint32_t>(start.size), /*take=*/true, view);
  file.access().fileiocheck(file);
  if (start.warned_length) length_warning(file, desc);
  return true;
}

}  // namespace

// Where the file holds the whole descriptor, it is decoded where it lies and passed over with
// one more look at the held bytes. Otherwise it moves in two blocks (the four words after the
// length, then the name field and the eleven words after it) rather than word by word; a
// block cut short ends the job as the word or name transfer it cuts would: 121/123 for a
// word, 122/124 for the name field. Either way decode_head_start says, from the bytes at
// hand, whether a module starts and how many bytes its head takes; the warning about its
// length is issued here alone.
void inhead(ObjectFile& file, ModuleDescriptor& desc) {
  ObjectAccess& access = file.access();
  bool at_end = file.eof();
  access.fileiocheck(file);
  if (at_end) {
    desc.desclength = kEndMarker;
    return;
  }
  if (held_head(file, desc)) return;
  std::array<std::uint8_t, kHeadSize> bytes{};
  std::uint16_t length = 0;
  access.readint(file, length);
  put_high16(&bytes[kDescLengthOffset], length);
  HeadStart start = decode_head_start(std::span<const std::uint8_t>(bytes.data(), kWordSize));
  if (start.kind != HeadStartKind::too_few_bytes) {
    desc.desclength = kEndMarker;
    return;
  }
  // The words up to the kind, then the rest of the head when it is not a SUM entry's.
  read_block(file, &bytes[kPageCountOffset], start.size - kPageCountOffset, 0);
  start = decode_head_start(std::span<const std::uint8_t>(bytes.data(), start.size));
  if (!start.whole) {
    read_block(file, &bytes[kNameOffset], start.size - kNameOffset, kNameFieldSize);
  }
  decode_head(std::span<const std::uint8_t>(bytes.data(), start.size), desc);
  if (start.warned_length) length_warning(file, desc);
}

void writehead(ObjectFile& file, const ModuleDescriptor& desc) {
  std::array<std::uint8_t, kHeadSize> bytes{};
  std::size_t size = encode_head(desc, bytes);
  ObjectAccess& access = file.access();
  auto moved = file.write(bytes.data(), static_cast<std::uint32_t>(size));
  access.fileiocheck(file);
  if (moved < size) {
    bool in_name = moved >= kNameOffset && moved < kNameOffset + kNameFieldSize;
    access.runtime().run_error(in_name ? kShortNameWrite : kShortWordWrite,
                               {file.name(), kWriteCutShort});
  }
}

std::string_view modulename(const NameBlock& field) {
  std::string_view name(field.data(), field.size());
  return name.substr(0, name.find('#'));
}

bool module_sizes_fit(const ModuleDescriptor& desc) {
  if (page_bytes(desc) < 0) return false;
  return desc.kind == kSumKind || desc.desclength >= kHeadSize;
}

std::string module_words(const ModuleAt& module) {
  std::string words = module.name.empty() ? "the module" : "module " + std::string(module.name);
  return words + " at offset " + std::to_string(module.offset);
}

void check_module(ObjectFile& file, const ModuleDescriptor& desc, std::int64_t offset) {
  if (module_sizes_fit(desc)) return;
  Runtime& rt = file.access().runtime();
  rt.write("*** Bad module sizes: ");
  rt.write(rt.shown(message_name(desc)));
  rt.write(" in ");
  rt.writeln(rt.shown(file.name()));
  rt.diagnose(file.name(), module_words({message_name(desc), offset}) +
                               ": module sizes that do not fit the file");
  rt.end_job(kExitBadSizes);
}

std::size_t encode_head(const ModuleDescriptor& desc, std::span<std::uint8_t, kHeadSize> bytes) {
  put_high16(&bytes[kDescLengthOffset], desc.desclength);
  put_high16(&bytes[kPageCountOffset], desc.pagecount);
  put_high16(&bytes[kPageLengthOffset], desc.pagelength);
  put_high16(&bytes[kLastPageLengthOffset], desc.lastpagelength);
  put_high16(&bytes[kKindOffset], desc.kind);
  if (desc.kind == kSumKind) return kSumHeadSize;
  for (std::size_t i = 0; i < kNameFieldSize; ++i) {
    bytes[kNameOffset + i] = static_cast<std::uint8_t>(desc.name[i]);
  }
  for (std::size_t i = 0; i < kReservedAWords; ++i) {
    put_high16(&bytes[kReservedAOffset + i * kWordSize], desc.reserved_a[i]);
  }
  put_high16(&bytes[kSourceDateOffset], desc.sourcedate);
  put_high16(&bytes[kSourceTimeOffset], desc.sourcetime);
  bytes[kVersionOffset] = desc.version;
  bytes[kRevisionOffset] = desc.revision;
  for (std::size_t i = 0; i < kReservedBWords; ++i) {
    put_high16(&bytes[kReservedBOffset + i * kWordSize], desc.reserved_b[i]);
  }
  return kHeadSize;
}

void decode_head(std::span<const std::uint8_t> bytes, ModuleDescriptor& desc) {
  if (bytes.size() < kSumHeadSize) return;
  desc.desclength = get_high16(&bytes[kDescLengthOffset]);
  desc.pagecount = get_high16(&bytes[kPageCountOffset]);
  desc.pagelength = get_high16(&bytes[kPageLengthOffset]);
  desc.lastpagelength = get_high16(&bytes[kLastPageLengthOffset]);
  desc.kind = get_high16(&bytes[kKindOffset]);
  if (desc.kind == kSumKind || bytes.size() < kHeadSize) return;
  for (std::size_t i = 0; i < kNameFieldSize; ++i) {
    desc.name[i] = static_cast<char>(bytes[kNameOffset + i]);
  }
  for (std::size_t i = 0; i < kReservedAWords; ++i) {
    desc.reserved_a[i] = get_high16(&bytes[kReservedAOffset + i * kWordSize]);
  }
  desc.sourcedate = get_high16(&bytes[kSourceDateOffset]);
  desc.sourcetime = get_high16(&bytes[kSourceTimeOffset]);
  desc.version = bytes[kVersionOffset];
  desc.revision = bytes[kRevisionOffset];
  for (std::size_t i = 0; i < kReservedBWords; ++i) {
    desc.reserved_b[i] = get_high16(&bytes[kReservedBOffset + i * kWordSize]);
  }
}

std::uint16_t date_word(int year, int month, int day) {
  auto y = static_cast<unsigned>(year - kYearBase) & kYearMask;
  auto m = static_cast<unsigned>(month) & kMonthMask;
  auto d = static_cast<unsigned>(day) & kDayMask;
  return static_cast<std::uint16_t>((y << kYearShift) | (m << kMonthShift) | d);
}

std::uint16_t time_word(int hour, int minute) {
  auto h = static_cast<unsigned>(hour) & kHourMask;
  auto m = static_cast<unsigned>(minute) & kMinuteMask;
  return static_cast<std::uint16_t>((h << kHourShift) | m);
}

}  // namespace tarv::support
