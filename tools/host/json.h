// A small JSON writer for the --json output of the sub-commands: objects, arrays, strings,
// numbers and booleans, with commas placed by the writer.
#ifndef DISKSPACE_TOOLS_HOST_JSON_H_
#define DISKSPACE_TOOLS_HOST_JSON_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace diskspace_tool {

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // The name of the next member of the enclosing object.
  JsonWriter& Key(const std::string& name);
  JsonWriter& String(const std::string& value);
  JsonWriter& Number(double value);
  JsonWriter& Integer(int64_t value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();

  // Key and value at once.
  JsonWriter& Field(const std::string& name, const std::string& value);
  JsonWriter& Field(const std::string& name, const char* value);
  JsonWriter& Field(const std::string& name, int64_t value);
  JsonWriter& Field(const std::string& name, uint32_t value);
  JsonWriter& Field(const std::string& name, double value);
  JsonWriter& Field(const std::string& name, bool value);

  const std::string& text() const { return out_; }

 private:
  void BeforeValue();

  std::string out_;
  std::vector<bool> first_;  // per open container: no member written yet
  bool afterKey_ = false;
};

// The length of the well-formed UTF-8 sequence at `text`, of `left` bytes (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0 when the byte there begins
// none.
std::size_t Utf8SequenceAt(const unsigned char* text, std::size_t left);

// A drive letter as a one-character JSON string value, or null for none.
void LetterValue(JsonWriter& json, char letter);

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_HOST_JSON_H_
