// A strict reader of the tool's --json output, so that the tests see that it parses and
// can look at what it says.
#ifndef DISKSPACE_TESTS_TOOL_JSON_READER_H_
#define DISKSPACE_TESTS_TOOL_JSON_READER_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace diskspace {
namespace testing {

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

}  // namespace testing
}  // namespace diskspace

#endif  // DISKSPACE_TESTS_TOOL_JSON_READER_H_
