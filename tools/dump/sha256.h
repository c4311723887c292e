// SHA-256 of a run of bytes, by OpenSSL's libcrypto: the digest tarvdump shows of a module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;

namespace tarv::dump {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(const std::uint8_t* bytes, std::size_t count);
  // The digest as 64 lower-case hex digits; "" when the library failed.
  std::string hex();

 private:
  evp_md_ctx_st* context_;
  bool ok_ = false;
};

}  // namespace tarv::dump
