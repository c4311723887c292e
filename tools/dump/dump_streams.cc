// tarvdump's diagnostics.
#include "dump/dump_streams.h"

#include <string>

#include "support/descriptor_words.h"

namespace tarv::dump {

void complain(const DumpStreams& streams, std::string_view text) {
  std::string line = "tarvdump: ";
  line += streams.err_terminal ? support::visible_name(text) : std::string(text);
  line += '\n';
  // Written by its length in one call, so that a zero byte in the text does not cut the line
  // short.
  std::fwrite(line.data(), 1, line.size(), streams.err);
}

}  // namespace tarv::dump
