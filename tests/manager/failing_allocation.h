// Allocation failures on demand, for a program that links failing_allocation.cpp (which
// replaces the global operator new). Only the arming thread's allocations are counted.
#ifndef DISKSPACE_TESTS_MANAGER_FAILING_ALLOCATION_H_
#define DISKSPACE_TESTS_MANAGER_FAILING_ALLOCATION_H_

namespace diskspace {
namespace testing {

// The calling thread's allocation after `n` more (0: the next one) throws std::bad_alloc.
void ArmAllocationFailure(int n);
// Disarms; true when the armed allocation was made (and failed).
bool DisarmAllocationFailure();

}  // namespace testing
}  // namespace diskspace

#endif  // DISKSPACE_TESTS_MANAGER_FAILING_ALLOCATION_H_
