/*
 * Maps a volume listed by the test fixture to the letter the tool knows it by and the directory
 * where a test can write. On Windows the listed letter serves directly; elsewhere the tool is run
 * and its drive list is matched by mount point. Failures come back as text in `why`, with the
 * letter left at 0.
 */
#include "tool/tool_volume.h"

#include <system_error>
#include <vector>

#include "tool/json_reader.h"
#include "tool/run_tool.h"

namespace diskspace {
namespace testing {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
// Both sides of the comparison pass through here, so symbolic links or dot segments don't hide a
// match; on an error the path is compared as given.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(path, ec);
  return ec ? path : canonical.string();
}
#endif

}  // namespace

ToolVolume FindToolVolume(char listed) {
  ToolVolume found;
  const std::vector<TestVolume> volumes = LoadTestVolumes();
  const TestVolume* volume = FindTestVolume(volumes, listed);
  if (volume == nullptr) {
    found.why = std::string("the fixture lists no volume ") + listed;
    return found;
  }
#ifdef _WIN32
  found.letter = listed;
  found.root = fs::path(std::string(1, listed) + ":\\");
#else
  if (!volume->real()) {
    found.why = "natively a plain directory is no drive: the fixture could not mount here";
    return found;
  }
  const ToolRun run = RunTool({"drives", "--json"});
  Json drives;
  std::string error;
  // The output is parsed only after exit code 0, so `error` is still empty when the run itself
  // failed.
  if (run.exitCode != 0 || !ParseJson(run.out, &drives, &error)) {
    found.why = "diskspace drives --json failed: " + run.err + error;
    return found;
  }
  for (const Json& drive : drives["drives"].items) {
    if (Canonical(drive["root"].text) == Canonical(volume->hostPath)) {
      found.letter = drive["letter"].text[0];
    }
  }
  // The root is set even when no letter matched, so callers must test `letter`, not `root`.
  if (found.letter == 0) found.why = "the library has no letter for " + volume->hostPath;
  found.root = volume->hostPath;
#endif
  return found;
}

}  // namespace testing
}  // namespace diskspace
