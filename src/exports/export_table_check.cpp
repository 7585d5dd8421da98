// The library's declarations of its exports, held against the export table at compile time:
// each is declared with the table's signature, and its arguments take the table's stack
// bytes, one 4-byte slot each on 32-bit Windows. The .def file, the hosts' loader and the
// test loader come from the table, so an export changed here alone fails the build here.
// This file compiles to nothing.
#include <cstddef>
#include <type_traits>

#include "diskspace.h"
#include "exports/export_table.h"

namespace {

template <typename Function>
struct Arguments;

template <typename Result, typename... Parameters>
struct Arguments<Result(Parameters...)> {
  static constexpr std::size_t kStackBytes = 4 * sizeof...(Parameters);
  // Each in one slot, as the decorated names count them: the narrow ones are widened.
  static constexpr bool kEachFitsASlot = ((sizeof(Parameters) <= 4) && ... && true);
};

#if defined(_WIN32) && !defined(_WIN64)
constexpr bool kSlotsAreFourBytes = true;
#else
constexpr bool kSlotsAreFourBytes = false;  // pointers take 8 bytes here
#endif

#define DISKSPACE_CHECK_EXPORT(name, stackBytes, result, parameters)                          \
  static_assert(std::is_same<decltype(&name), result(DISK_CALL*) parameters>::value,          \
                #name " is declared in diskspace.h as the export table has it");              \
  static_assert(Arguments<result parameters>::kStackBytes == (stackBytes),                    \
                #name "'s arguments take the stack bytes of its entry, 4 each");              \
  static_assert(!kSlotsAreFourBytes || Arguments<result parameters>::kEachFitsASlot,          \
                #name " takes no argument wider than a 4-byte stack slot");

DISKSPACE_BUILD_EXPORTS(DISKSPACE_CHECK_EXPORT)

#undef DISKSPACE_CHECK_EXPORT

}  // namespace
