// A byte file for tests that wrap another: reads, writes, seeks, the position, the size, the
// stamp and the close go to the inner file; it holds no bytes and shares none (the ByteFile
// defaults), so that its user reads every byte. Wrappers override what they change.
#pragma once

#include <memory>

#include "platform/host.h"

namespace tarv::testkit {

class ForwardingFile : public platform::ByteFile {
 public:
  explicit ForwardingFile(std::unique_ptr<platform::ByteFile> inner) : inner_(std::move(inner)) {}
  platform::ResultCode read(std::uint8_t* b, std::uint32_t n, std::uint32_t& moved) override {
    return inner_->read(b, n, moved);
  }
  platform::ResultCode write(const std::uint8_t* b, std::uint32_t n,
                             std::uint32_t& moved) override {
    return inner_->write(b, n, moved);
  }
  platform::ResultCode seek(std::uint32_t p) override { return inner_->seek(p); }
  platform::ResultCode tell(std::uint32_t& p) override { return inner_->tell(p); }
  platform::ResultCode size(std::uint32_t& s) override { return inner_->size(s); }
  platform::ResultCode stamp(platform::FileStamp& s) override { return inner_->stamp(s); }
  platform::ResultCode close() override { return inner_->close(); }

 protected:
  platform::ByteFile& inner() { return *inner_; }

 private:
  std::unique_ptr<platform::ByteFile> inner_;
};

}  // namespace tarv::testkit
