// The tool's JSON output stays valid JSON whatever bytes a file name holds: UTF-8 goes as it
// is, a byte that begins no UTF-8 sequence as a lone surrogate U+DC80..U+DCFF (as Python's
// surrogateescape reads it back to the same byte), controls and quotes escaped.
#include <gtest/gtest.h>

#include <string>

#include "host/json.h"

namespace diskspace_tool {
namespace {

TEST(JsonWriter, StringsAreValidJsonWhateverTheirBytes) {
  struct Case {
    const char* name;
    std::string value;
    std::string written;
  } cases[] = {
      {"plain", "D:\\Data(Server@1\\a.rec", "\"D:\\\\Data(Server@1\\\\a.rec\""},
      {"quotes and controls", "a\"b\n\t\x01", "\"a\\\"b\\n\\t\\u0001\""},
      {"UTF-8 as it is", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xbc", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xbc\""},
      {"a Latin-1 byte", "caf\xe9", "\"caf\\udce9\""},
      {"a sequence cut short", "a\xc3", "\"a\\udcc3\""},
      {"an overlong form", "\xc0\xaf", "\"\\udcc0\\udcaf\""},
      {"a surrogate written in UTF-8", "\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},
      {"a stray continuation byte", "x\x80y", "\"x\\udc80y\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JsonWriter json;
    json.String(c.value);
    EXPECT_EQ(json.text(), c.written);
  }
}

}  // namespace
}  // namespace diskspace_tool
