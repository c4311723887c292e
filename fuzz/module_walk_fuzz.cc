// Fuzz target: the module walk over arbitrary bytes. The first byte chooses, module by
// module, whether scan copies or skips (bit n mod 8 for module n); the rest is the file that
// inhead and scan walk to its end. A walk that copies every module must give back the
// bytes it walked, byte for byte.
#include <cstdint>

#include "support/copy_skip.h"
#include "testkit/job_harness.h"
#include "testkit/testkit.h"

namespace tarv {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testkit::TempDir scratch;
  if (size == 0) return 0;
  const std::string in = scratch / "in.p22";
  const std::string out = scratch / "out.p22";
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  testkit::write_file(in, bytes);
  testkit::Harness h;
  support::ObjectAccess access(h.rt);
  support::ObjectFile source(access);
  support::ObjectFile target(access);
  bool copied_all = true;
  bool ended = false;
  std::uint32_t walked = 0;
  h.run([&] {
    support::CopyBuffer buffer(h.rt);
    access.openobj(source, in, false);
    access.openobj(target, out, true);
    support::ModuleDescriptor desc;
    for (unsigned n = 0;; ++n) {
      support::inhead(source, desc);
      if (desc.desclength == support::kEndMarker) break;
      bool docopy = ((data[0] >> (n % 8)) & 1) != 0;
      copied_all = copied_all && docopy;
      support::scan(buffer, source, target, desc,
                    docopy ? support::BodyMove::copy : support::BodyMove::skip);
      walked = source.position();
    }
    access.closeobj(target);
    ended = true;
  });
  access.close_quietly(source);
  access.close_quietly(target);
  if (ended && copied_all && testkit::read_file(out) != bytes.substr(0, walked)) __builtin_trap();
  return 0;
}

}  // namespace tarv
