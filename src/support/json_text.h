// JSON text for scripts: strings from bytes (tarv's --json records and tarvdump's --json
// objects), and the records of one JSON object a line of tarv's --json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarv::support {

// The version of the layout of tarv's --json records, which every record names (tarvdump's
// JSON objects have a version of their own).
inline constexpr int kJobRecordSchema = 1;

// A JSON string: quotes and backslashes escaped, control bytes and bytes from 0x7F up as
// \u00XX (the bytes read as Latin-1), so that the text is valid UTF-8 whatever the bytes.
std::string json_string(std::string_view bytes);

// One record of tarv's --json, its fields in the order added, beginning with "type" and
// "schema".
class JsonRecord {
 public:
  explicit JsonRecord(std::string_view type);
  JsonRecord& text(std::string_view key, std::string_view value);
  // A string, or null when there is none.
  JsonRecord& maybe_text(std::string_view key, const std::optional<std::string>& value);
  JsonRecord& number(std::string_view key, std::int64_t value);
  JsonRecord& flag(std::string_view key, bool value);
  // The object, without a newline.
  std::string line() const { return fields_ + "}"; }

 private:
  void key(std::string_view name);
  std::string fields_;
};

}  // namespace tarv::support
