// JSON strings and records.
#include "support/json_text.h"

#include <cstdio>

namespace tarv::support {

namespace {
constexpr unsigned char kFirstPlain = 0x20;
constexpr unsigned char kFirstEscapedHigh = 0x7F;
}  // namespace

std::string json_string(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < kFirstPlain || byte >= kFirstEscapedHigh) {
      // An escape takes six characters and the terminating null, so seven of the eight are used.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned{byte});
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

JsonRecord::JsonRecord(std::string_view type) {
  // The object stays open here; line() adds the closing brace to a copy, so fields can still be
  // added afterwards.
  fields_ = "{\"type\":" + json_string(type) + ",\"schema\":" + std::to_string(kJobRecordSchema);
}

void JsonRecord::key(std::string_view name) {
  // The comma needs no first-field case, since the constructor has already written two fields. A
  // repeated name is not detected and would appear twice.
  fields_ += ',';
  fields_ += json_string(name);
  fields_ += ':';
}

JsonRecord& JsonRecord::text(std::string_view name, std::string_view value) {
  key(name);
  fields_ += json_string(value);
  return *this;
}

JsonRecord& JsonRecord::maybe_text(std::string_view name, const std::optional<std::string>& value) {
  key(name);
  // An empty string that is present gives "", not null.
  fields_ += value ? json_string(*value) : std::string("null");
  return *this;
}

JsonRecord& JsonRecord::number(std::string_view name, std::int64_t value) {
  key(name);
  fields_ += std::to_string(value);
  return *this;
}

JsonRecord& JsonRecord::flag(std::string_view name, bool value) {
  key(name);
  fields_ += value ? "true" : "false";
  return *this;
}

}  // namespace tarv::support
