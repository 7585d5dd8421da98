/*
 * Detects Wine by an export of ntdll, and matches a handle's name against its directory's name
 * plus the entry's name, lengths first.
 */
#include "platform/win32/wine_alias.h"

#include <windows.h>

#include <cwchar>

namespace diskspace {
namespace win32 {

bool RunsUnderWine() {
  // Looked up on the first call only; later calls reuse the result.
  static const bool underWine = [] {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return underWine;
}

bool NamesEntryOf(const ObjectName& directory, const ObjectName& entry, const wchar_t* name,
                  std::size_t length) {
  const std::size_t directoryLength = directory.length();
  if (directoryLength == 0 || entry.length() == 0) return false;
  // A root's name ends in its separator ("\??\D:\"); any other directory's does not.
  const bool joined = directory.text()[directoryLength - 1] != L'\\';
  const std::size_t expected = directoryLength + (joined ? 1 : 0) + length;
  if (entry.length() != expected) return false;
  // Equal lengths keep this read inside the entry's name; case counts here, unlike in the last
  // component.
  if (std::wmemcmp(entry.text(), directory.text(), directoryLength) != 0) return false;
  if (joined && entry.text()[directoryLength] != L'\\') return false;
  const wchar_t* last = entry.text() + expected - length;
  return CompareStringOrdinal(last, static_cast<int>(length), name, static_cast<int>(length),
                              TRUE) == CSTR_EQUAL;
}

}  // namespace win32
}  // namespace diskspace
