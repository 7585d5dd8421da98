// The fixture's volumes as the tool's tests use them: M and N (also the single-disk soak's)
// for the plan and watch runs. Under Wine a volume is the drive of its listed letter;
// natively the library letters it by itself, and the tool's `drives --json` tells which
// letter stands for the volume's mount point.
#ifndef DISKSPACE_TESTS_TOOL_TOOL_VOLUME_H_
#define DISKSPACE_TESTS_TOOL_TOOL_VOLUME_H_

#include <filesystem>
#include <string>

#include "support/test_volumes.h"

namespace diskspace {
namespace testing {

struct ToolVolume {
  char letter = 0;                // the tool's letter for it; 0 when it cannot be used
  std::filesystem::path root;     // where the test itself writes on it
  std::string why;                // why it cannot be used
};

ToolVolume FindToolVolume(char listed);

}  // namespace testing
}  // namespace diskspace

#endif  // DISKSPACE_TESTS_TOOL_TOOL_VOLUME_H_
