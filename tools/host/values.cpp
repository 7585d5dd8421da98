/*
 * Turns command-line text into checked values and throws UsageError, with a message for the user,
 * when the text does not qualify. The functions share no state; a value that is returned has
 * passed its checks. Sizes are split into digits and a unit, with bare digits handed on to the
 * plain count parser. Letters come out as one upper-case string, the form in which they can be
 * compared with drive lists.
 */
#include "host/values.h"

#include "host/args.h"

namespace diskspace_tool {

uint32_t ParseCount(const std::string& text, const std::string& option, uint32_t min,
                    uint32_t max) {
  const std::string range = std::to_string(min) + " to " + std::to_string(max);
  // Ten characters hold the largest 32-bit value, 4294967295, and keep the 64-bit sum below from
  // overflowing. Leading zeros count towards the ten.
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

namespace {

// The unit of a size: M, G or T (or MiB, GiB, TiB), in megabytes. The library's megabyte is
// 2^20 bytes, so every unit is a power of 1024; 0 for anything else.
uint64_t MegabytesPerUnit(std::string unit) {
  // Reduces "GiB" to "G" so that both spellings share the switch; the parameter is a copy, so the
  // caller's text is untouched.
  if (unit.size() == 3 && (unit[1] == 'i' || unit[1] == 'I') &&
      (unit[2] == 'B' || unit[2] == 'b')) {
    unit.erase(1);
  }
  if (unit.size() != 1) return 0;
  switch (unit[0]) {
    case 'M':
    case 'm':
      return 1;
    case 'G':
    case 'g':
      return 1024;
    case 'T':
    case 't':
      return 1024 * 1024;
    default:
      return 0;
  }
}

// "GB" and "MB" could mean powers of 1000 or of 1024; a threshold is never guessed.
bool IsDecimalLookingUnit(const std::string& unit) {
  // The first letter must itself be a unit, so "2GB" is called ambiguous while "2XB" gets the
  // general message.
  return unit.size() == 2 && (unit[1] == 'B' || unit[1] == 'b') &&
         MegabytesPerUnit(unit.substr(0, 1)) != 0;
}

}  // namespace

uint32_t ParseMegabytes(const std::string& text, const std::string& option) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  std::string unit = text.substr(digits);
  if (!unit.empty() && unit[0] == ' ') unit.erase(0, 1);  // "800 MiB", as the tool prints it
  // Passes the whole text, not the digits, so "800 " with a trailing blank is still refused by
  // ParseCount.
  if (unit.empty()) return ParseCount(text, option, 0, UINT32_MAX);
  const std::string number = text.substr(0, digits);
  if (IsDecimalLookingUnit(unit)) {
    throw UsageError(option + ": '" + text + "' is ambiguous; write " + unit.substr(0, 1) + " or " +
                     unit.substr(0, 1) +
                     "iB (sizes count in 1024s, as the library's megabyte is 2^20 bytes)");
  }
  const uint64_t perUnit = MegabytesPerUnit(unit);
  // An empty number catches a unit alone, such as "M". At most ten digits means stoull cannot
  // overflow, and even times 1024 * 1024 the product fits in 64 bits.
  if (perUnit == 0 || number.empty() || number.size() > 10) {
    throw UsageError(option +
                     " needs megabytes (0 to 4294967295) or a size such as 800M, 2G or "
                     "1T, not '" +
                     text + "'");
  }
  const uint64_t megabytes = std::stoull(number) * perUnit;
  // 2G becomes 2048 and passes; 4095T is 4293918720 and still fits, while 4096T is 4294967296, one
  // too many.
  if (megabytes > UINT32_MAX) {
    throw UsageError(option + ": " + text +
                     " is more than the library takes (4294967295 MB, "
                     "just under 4 PiB)");
  }
  return static_cast<uint32_t>(megabytes);
}

std::string ParseLetters(const std::vector<std::string>& words) {
  std::string letters;
  for (const std::string& word : words) {
    for (char c : word) {
      if (c == ',') continue;
      // Changes the loop's copy, so the error message still quotes the word as typed.
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c < 'A' || c > 'Z') {
        throw UsageError("drive letters are A to Z, not '" + word + "'");
      }
      letters += c;
    }
  }
  // Also reached when the words hold nothing but commas.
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
  // An empty list reads as "none", so a message never ends in a blank.
  return spaced.empty() ? "none" : spaced;
}

}  // namespace diskspace_tool
