# The part of the test support that needs no GoogleTest, for the suites and the benchmarks:
# the fault-injecting platform, the guards of the testing settings, the waits and the
# delete-file report recorder.
add_library(diskspace_test_platform STATIC
  ${CMAKE_CURRENT_LIST_DIR}/delete_reports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/faulty_platform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/guards.cpp
  ${CMAKE_CURRENT_LIST_DIR}/waits.cpp)
target_include_directories(diskspace_test_platform PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(diskspace_test_platform PUBLIC diskspace_core diskspace_flags)
