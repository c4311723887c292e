// Fuzz target: the module walk over arbitrary bytes, as the update pass walks an old library,
// against the walk module by module. The first byte chooses, module by module, whether the
// module is copied or skipped (bit n mod 8 for module n; a kind-0 SUM entry is passed over,
// as the job passes it); the rest is the file. The job's walk is the module cursor's: next
// (from the head's view where the source holds it, else inhead), take_module or pass_head,
// the flush and the walk's end (walk_tail). The other walk is inhead and scan, module by
// module. Whatever the bytes:
// - both walks end alike: both at the walk's end, or both ending the job with one code;
// - at the walk's end both targets hold the same bytes, which are the modules copied, each
//   where take said it lies, and the modules follow one another without a gap;
// - the walk's end lies where the last module ends: the file ends there (or before, after
//   modules skipped past its end), or with an end marker there, or the word there and the
//   bytes after it make up the rest of the file.
#include <cstdint>

#include "platform/console.h"
#include "platform/posix_host.h"
#include "support/walk_tail.h"
#include "testkit/library_walk.h"
#include "testkit/testkit.h"

namespace tarv {

namespace {

struct Walked {
  testkit::WalkResult result;
  std::string copied;    // the modules copied, cut from the file where take said
  std::int64_t end = 0;  // where the last module ends
  support::WalkTail tail;
};

bool copies(std::uint8_t pattern, unsigned n) { return ((pattern >> (n % 8)) & 1) != 0; }

// The walk of the update pass over `file`, written to `in`.
Walked cursor_walk(const std::string& in, const std::string& out, const std::string& file,
                   std::uint8_t pattern) {
  platform::MemoryConsole console;
  platform::PosixHost host(console);
  Walked walked;
  walked.result = testkit::walk_library(
      host, in, out,
      [&](support::CopyBuffer& buffer, support::ObjectFile& source, support::ObjectFile& target) {
        support::RunWriter run(buffer, source, target);
        support::ModuleCursor cursor(run);
        testkit::pass_modules(
            cursor, [pattern](unsigned n) { return copies(pattern, n); },
            [&](unsigned n, const support::ModuleDescriptor& desc,
                const support::TakenModule& taken) {
              if (desc.kind == support::kSumKind) {
                walked.end += static_cast<std::int64_t>(support::head_size(desc.kind));
                return;
              }
              if (taken.start != walked.end) __builtin_trap();  // a gap between two modules
              walked.end = taken.start + taken.length;
              if (copies(pattern, n)) {
                walked.copied += file.substr(static_cast<std::size_t>(taken.start),
                                             static_cast<std::size_t>(taken.length));
              }
            });
        walked.tail = support::walk_tail(source);
      });
  return walked;
}

// The walk module by module, a SUM entry passed over by its descriptor as the job passes it.
testkit::WalkResult scan_walk(const std::string& in, const std::string& out, std::uint8_t pattern) {
  platform::MemoryConsole console;
  platform::PosixHost host(console);
  return testkit::walk_library(
      host, in, out,
      [&](support::CopyBuffer& buffer, support::ObjectFile& source, support::ObjectFile& target) {
        support::ModuleDescriptor desc;
        for (unsigned n = 0;; ++n) {
          support::inhead(source, desc);
          if (desc.desclength == support::kEndMarker) break;
          if (desc.kind == support::kSumKind) continue;  // a library's SUM entry: its ten bytes
          support::scan(buffer, source, target, desc,
                        copies(pattern, n) ? support::BodyMove::copy : support::BodyMove::skip);
        }
      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testkit::TempDir scratch;
  if (size == 0) return 0;
  const std::string in = scratch / "in.p22";
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  testkit::write_file(in, bytes);
  const Walked job = cursor_walk(in, scratch / "job.p22", bytes, data[0]);
  const testkit::WalkResult modules = scan_walk(in, scratch / "modules.p22", data[0]);
  if (job.result.code != modules.code) __builtin_trap();
  if (job.result.code) return 0;
  if (job.result.bytes != modules.bytes || job.result.bytes != job.copied) __builtin_trap();
  // The walk's end: where the last module ends, at or past the file's end (skipped modules
  // are not measured against it), or after an end marker there that the file ends with; or
  // at the word that ended it, the rest of the file after that word.
  const support::WalkTail& tail = job.tail;
  const auto end = static_cast<std::size_t>(job.end);
  const std::size_t word = support::kWordSize;
  const bool ends_there =
      tail.left == 0
          ? tail.offset >= bytes.size() && (tail.offset == end || tail.offset == end + word)
          : tail.offset == end && end + word + tail.left == bytes.size();
  if (!ends_there) __builtin_trap();
  return 0;
}

}  // namespace tarv
