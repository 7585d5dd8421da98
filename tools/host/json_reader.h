// A strict reader of JSON values, for the lines that the tool's --json output writes: the
// report reads a watch log with it, and the test suites read every command's output.
#ifndef DISKSPACE_TOOLS_HOST_JSON_READER_H_
#define DISKSPACE_TOOLS_HOST_JSON_READER_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace diskspace_tool {

struct Json {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;

  // The member `name`; a null value when there is none.
  const Json& operator[](const std::string& name) const;
};

// Parses one JSON value followed by nothing but white space; false, with the reason in
// `error`, for anything else.
bool ParseJson(const std::string& text, Json* value, std::string* error);

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_HOST_JSON_READER_H_
