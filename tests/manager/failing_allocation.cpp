// Replaces the global operator new of the program that links this file, so that a test can
// make the Nth allocation of its own thread fail (see failing_allocation.h). A translation
// unit of its own, so that the compiler never pairs these functions with inlined callers.
#include <cstdlib>
#include <new>

#include "failing_allocation.h"

namespace {

// -1: no failure armed; n >= 0: the allocation after n more of this thread's fails.
thread_local int t_allocationsBeforeFailure = -1;

}  // namespace

namespace diskspace {
namespace testing {

void ArmAllocationFailure(int n) { t_allocationsBeforeFailure = n; }

bool DisarmAllocationFailure() {
  const bool fired = t_allocationsBeforeFailure < 0;
  t_allocationsBeforeFailure = -1;
  return fired;
}

}  // namespace testing
}  // namespace diskspace

void* operator new(std::size_t size) {
  if (t_allocationsBeforeFailure >= 0 && t_allocationsBeforeFailure-- == 0) {
    throw std::bad_alloc();
  }
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
// The forms that return null instead of throwing fail the same way (a sanitizer's own
// versions would not pair with the deletes above).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
  return ::operator new(size, nothrow);
}
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
