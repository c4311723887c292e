// Fuzz target: parameter classification and PARAMIN reading. The input is cut at its zero
// bytes: the first piece is the PARAMIN file "p" (so "paramin-p" reads it, also from
// inside itself), the second is standard input ("paramin-" alone reads it), the others are
// command-line arguments. Each input works in the target's scratch directory, so that the
// relative name "p" finds the file, and goes back to the directory it came from, where
// libFuzzer keeps its corpus (a relative path). Whatever is read, a work directory ends with
// its separator and everything stored from a parameter is folded. A target that cannot
// enter its directory, leave it again or read "p" back there stops the run at once.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/support_layer.h"
#include "testkit/job_harness.h"
#include "testkit/testkit.h"

namespace tarv {

namespace {

bool folded(const std::string& text) {
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') return false;
  }
  return true;
}

bool sound(support::Parameters& p) {
  for (std::uint16_t i : p.numbers()) {
    if (!folded(p.paramitem(i))) return false;
  }
  // Nothing is cut: a value too long for a file name is kept whole, for the host to refuse.
  const std::string& dir = p.workdir();
  return (dir.empty() || dir.back() == '\\') && folded(p.operation()) && folded(p.newlibname()) &&
         !p.paraminopen();
}

// Ends the run with what went wrong: every input would meet it.
[[noreturn]] void blind(const char* what, const std::string& dir) {
  std::fprintf(stderr, "parameters_fuzz: %s %s: %s\n", what, dir.c_str(), std::strerror(errno));
  std::abort();
}

// The process's directory is `dir` for as long as it lives, then the one before.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) : back_(::open(".", O_PATH | O_CLOEXEC)) {
    if (back_ < 0) blind("cannot hold the directory to come back to from", dir);
    if (::chdir(dir.c_str()) != 0) blind("cannot enter", dir);
  }
  ~InDirectory() {
    if (::fchdir(back_) != 0) blind("cannot go back from", ".");
    ::close(back_);
  }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  int back_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testkit::TempDir scratch;
  const InDirectory in(scratch.path().string());
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  pieces.resize(std::max<std::size_t>(pieces.size(), 2));
  testkit::write_file("p", pieces[0]);
  if (testkit::read_file("p") != pieces[0]) blind("cannot read back the PARAMIN file p in", ".");
  std::vector<std::string> args(pieces.begin() + 2, pieces.end());
  testkit::Harness h(platform::Process{args, {"TARVWORK=w"}}, pieces[1]);
  support::SupportLayer support(h.rt);
  std::optional<int> code = h.run([&] { support.supportinit(); });
  if (!code && !sound(support.params())) __builtin_trap();
  h.rt.run_exits(static_cast<std::uint16_t>(code.value_or(0)));
  if (support.params().paraminopen()) __builtin_trap();
  return 0;
}

}  // namespace tarv
