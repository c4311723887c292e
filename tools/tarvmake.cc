// tarvmake: builds a KT7740 object file or library from a text description (the format is
// described in tests/builder/library_builder.h), for test fixtures and the sample files.
//
//   tarvmake DESCRIPTION OUTPUT
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "builder/library_builder.h"

namespace {

constexpr int kUsageExit = 2;
constexpr int kFailExit = 1;

bool readall(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tarvmake DESCRIPTION OUTPUT\n";
    return kUsageExit;
  }
  const std::string description = argv[1];
  const std::string output = argv[2];
  std::string text;
  if (!readall(description, text)) {
    std::cerr << "tarvmake: " << description << ": cannot be read\n";
    return kFailExit;
  }
  std::string bytes;
  try {
    bytes = tarv::testkit::buildfromtext(text);
  } catch (const tarv::testkit::DescriptionError& error) {
    std::cerr << "tarvmake: " << description << ":" << error.line() << ": " << error.what() << "\n";
    return kFailExit;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::cerr << "tarvmake: " << output << ": cannot be written\n";
    return kFailExit;
  }
  return 0;
}
