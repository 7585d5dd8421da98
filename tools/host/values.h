// Checks of the values that the sub-commands hand to the library. Nothing unchecked
// reaches an export that could make it delete more than the user named: a root-directory
// flag that the library would cut short or widen, a letter that is no drive letter, a
// number that would wrap.
#ifndef DISKSPACE_TOOLS_HOST_VALUES_H_
#define DISKSPACE_TOOLS_HOST_VALUES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace diskspace_tool {

// A count of megabytes, 0 to 4294967295: digits alone ("800"), or digits with a unit of
// 1024s, M, G or T, also written MiB, GiB, TiB, and one blank before it allowed ("800M",
// "2G", "800 MiB" as the tool prints sizes). "2GB" is refused as ambiguous. Throws
// UsageError naming `option`.
uint32_t ParseMegabytes(const std::string& text, const std::string& option);

// A decimal count from `min` to `max`. Throws UsageError naming `option`.
uint32_t ParseCount(const std::string& text, const std::string& option, uint32_t min,
                    uint32_t max);

// Drive letters given as one or more words, each of letters optionally separated by
// commas: "DE", "D,E" and "D E" are the same. Lower case is taken as upper case; a letter
// may be given twice (the library then looks at that drive twice per pass). Throws
// UsageError for an empty list or anything that is not a letter from A to Z.
std::string ParseLetters(const std::vector<std::string>& words);

// A root-directory flag: 1 to 127 characters (the library keeps at most 127), none of them
// a path separator or a wildcard, which would make the library take other directories for
// data directories. Throws UsageError.
std::string CheckRootFlag(const std::string& flag);


// "D E F" for the letters "DEF".
std::string SpacedLetters(const std::string& letters);

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_HOST_VALUES_H_
