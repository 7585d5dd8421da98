#include "fsutil/normal_path.h"

#include <cstring>

namespace diskspace {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::size_t ComponentLength(const char* c) {
  std::size_t length = 0;
  while (c[length] != '\0' && !IsSeparator(c[length])) ++length;
  return length;
}

bool IsDot(const char* c, std::size_t length) { return length == 1 && c[0] == '.'; }
bool IsDotDot(const char* c, std::size_t length) {
  return length == 2 && c[0] == '.' && c[1] == '.';
}

// "\??\": Win32 hands what follows to the NT namespace as it stands.
bool IsNtNamespace(const char* path) {
  return IsSeparator(path[0]) && path[1] == '?' && path[2] == '?' &&
         (IsSeparator(path[3]) || path[3] == '\0');
}

// The length of the name `c` as Win32 reads it: one trailing dot goes from a name that a
// separator follows, all trailing dots and spaces from the last one. "." and ".." stay as
// they are: Win32 applies them first.
std::size_t Win32NameLength(const char* c, std::size_t length) {
  if (IsDot(c, length) || IsDotDot(c, length)) return length;
  if (IsSeparator(c[length])) return c[length - 1] == '.' ? length - 1 : length;
  while (length > 0 && (c[length - 1] == '.' || c[length - 1] == ' ')) --length;
  return length;
}

}  // namespace

bool NormalPath::Assign(const char* path, PathSyntax syntax) {
  *this = NormalPath();
  if (path == nullptr || path[0] == '\0' || std::strlen(path) >= kPathBufferSize) return false;
  const bool win32 = syntax == PathSyntax::kWin32;
  if (win32 && IsNtNamespace(path)) return false;

  const char* c = path;
  bool climbsAtRoot = false;  // ".." at the root stays there (absolute roots)
  bool shareRoot = false;     // "\\srv\share" is followed by a separator before a name
  if (IsAsciiLetter(c[0]) && c[1] == ':') {
    std::memcpy(text_, c, 2);
    length_ = 2;
    c += 2;
    if (IsSeparator(*c)) {
      text_[length_++] = *c;
      climbsAtRoot = true;
    }
  } else if (IsSeparator(c[0]) && IsSeparator(c[1])) {
    // A network share: "\\server\share". Device paths and longer runs of separators are
    // refused: they reach volumes by names that this form cannot check.
    c += 2;
    const std::size_t server = ComponentLength(c);
    const bool questionMarks = std::strspn(c, "?") >= server;  // "\\?\", and "\\??\" on Win32
    if (server == 0 || IsDot(c, server) || IsDotDot(c, server) ||
        (questionMarks && (server == 1 || win32))) {
      *this = NormalPath();
      return false;
    }
    text_[length_++] = path[0];
    text_[length_++] = path[1];
    std::memcpy(text_ + length_, c, server);
    length_ += server;
    c += server;
    const char shareSeparator = *c;
    while (IsSeparator(*c)) ++c;
    const std::size_t share = ComponentLength(c);
    if (share == 0 || IsDot(c, share) || IsDotDot(c, share)) {
      *this = NormalPath();
      return false;
    }
    text_[length_++] = shareSeparator;
    std::memcpy(text_ + length_, c, share);
    length_ += share;
    c += share;
    climbsAtRoot = true;
    shareRoot = true;
  } else if (IsSeparator(c[0])) {
    text_[length_++] = c[0];
    climbsAtRoot = true;
  }
  rootLength_ = length_;
  lastStart_ = length_;
  shareRoot_ = shareRoot;

  std::size_t components = 0;
  for (;;) {
    // The separator that joins a component is the first one the path put before it.
    const char separator = IsSeparator(*c) ? *c : '\\';
    while (IsSeparator(*c)) ++c;
    const std::size_t written = ComponentLength(c);
    if (written == 0) break;
    const std::size_t length = win32 ? Win32NameLength(c, written) : written;
    if (win32 && length != written && IsDotDot(c, length)) {
      *this = NormalPath();  // "...\": a name that no Win32 call can open anything through
      return false;
    }
    if (length == 0) {
      // Nothing left of the name: the path names the directory before it.
    } else if (IsDotDot(c, length) && components > keptClimbs_) {
      DropLast();
      --components;
    } else if (IsDotDot(c, length) && climbsAtRoot) {
      // Never above the root.
    } else if (!IsDot(c, length)) {
      Append(separator, c, length);
      ++components;
      if (IsDotDot(c, length)) ++keptClimbs_;  // relative: what lies above stays named
    }
    c += written;
  }
  text_[length_] = '\0';
  return true;
}

void NormalPath::Append(char separator, const char* component, std::size_t length) {
  if (length_ > rootLength_ || (length_ == rootLength_ && shareRoot_)) text_[length_++] = separator;
  lastStart_ = length_;
  std::memcpy(text_ + length_, component, length);  // fits: never longer than the input
  length_ += length;
}

void NormalPath::DropLast() {
  std::size_t length = lastStart_;
  if (length > rootLength_ && IsSeparator(text_[length - 1])) --length;  // the joining one
  length_ = length;
  if (length_ == rootLength_) {
    lastStart_ = length_;
    return;
  }
  std::size_t start = length_;
  while (start > rootLength_ && !IsSeparator(text_[start - 1])) --start;
  lastStart_ = start;
}

void NormalPath::CopyParent(char (&parent)[kPathBufferSize]) const {
  std::size_t length = IsRootOnly() ? 0 : lastStart_;
  if (length > rootLength_ && IsSeparator(text_[length - 1])) --length;
  std::memcpy(parent, text_, length);
  parent[length] = '\0';
}

}  // namespace diskspace
