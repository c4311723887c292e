// SHA-256 through OpenSSL's EVP interface.
#include "dump/sha256.h"

#include <openssl/evp.h>

#include <cstdio>

namespace tarv::dump {

// A failed allocation leaves ok_ false, and the && keeps the null context from being initialised.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  ok_ = context_ != nullptr && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

// A failure sticks: later pieces are ignored and hex() returns "".
void Sha256::add(const std::uint8_t* bytes, std::size_t count) {
  ok_ = ok_ && EVP_DigestUpdate(context_, bytes, count) == 1;
}

// Finalising ends the digest, so this comes once, after the last add().
std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!ok_ || EVP_DigestFinal_ex(context_, digest, &size) != 1) return "";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    char pair[3];
    // Byte 0x0A gives "0a", two digits for each byte.
    std::snprintf(pair, sizeof pair, "%02x", unsigned{digest[i]});
    out += pair;
  }
  return out;
}

}  // namespace tarv::dump
