#include "host/values.h"

#include "host/args.h"

namespace diskspace_tool {

uint32_t ParseCount(const std::string& text, const std::string& option, uint32_t min,
                    uint32_t max) {
  const std::string range = std::to_string(min) + " to " + std::to_string(max);
  if (text.empty() || text.size() > 10) {
    throw UsageError(option + " needs a number from " + range + ", not '" + text + "'");
  }
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      throw UsageError(option + " needs a number from " + range + ", not '" + text + "'");
    }
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value < min || value > max) {
    throw UsageError(option + " needs a number from " + range + ", not " + text);
  }
  return static_cast<uint32_t>(value);
}

uint32_t ParseMegabytes(const std::string& text, const std::string& option) {
  return ParseCount(text, option, 0, UINT32_MAX);
}

std::string ParseLetters(const std::vector<std::string>& words) {
  std::string letters;
  for (const std::string& word : words) {
    for (char c : word) {
      if (c == ',') continue;
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c < 'A' || c > 'Z') {
        throw UsageError("drive letters are A to Z, not '" + word + "'");
      }
      letters += c;
    }
  }
  if (letters.empty()) throw UsageError("no drive letters given");
  return letters;
}

std::string CheckRootFlag(const std::string& flag) {
  if (flag.empty() || flag.size() > 127) {
    throw UsageError("--root needs 1 to 127 characters, not " + std::to_string(flag.size()));
  }
  for (char c : flag) {
    if (c == '\\' || c == '/' || c == '*' || c == '?' || c == ':' ||
        static_cast<unsigned char>(c) < 0x20) {
      throw UsageError("--root must not hold separators, wildcards or control characters");
    }
  }
  return flag;
}

std::string SpacedLetters(const std::string& letters) {
  std::string spaced;
  for (char c : letters) {
    if (!spaced.empty()) spaced += ' ';
    spaced += c;
  }
  return spaced.empty() ? "none" : spaced;
}

}  // namespace diskspace_tool
