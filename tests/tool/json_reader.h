// The tool's JSON reader, under the names the tool suites use.
#ifndef DISKSPACE_TESTS_TOOL_JSON_READER_H_
#define DISKSPACE_TESTS_TOOL_JSON_READER_H_

#include "host/json_reader.h"

namespace diskspace {
namespace testing {

using diskspace_tool::Json;
using diskspace_tool::ParseJson;

}  // namespace testing
}  // namespace diskspace

#endif  // DISKSPACE_TESTS_TOOL_JSON_READER_H_
