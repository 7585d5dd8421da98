# Suites of the single-disk and per-key managers and of the manager exports.

diskspace_test(sync_manager_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_manager_test.cpp TIMEOUT 120)
diskspace_test(async_manager_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/async_manager_test.cpp TIMEOUT 120)
# Free space as both managers see it: the flushes of drives that account space late, the
# figure handed out, the wait for space a purge freed.
diskspace_test(free_space_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/free_space_test.cpp TIMEOUT 120)
diskspace_test(manager_exports_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/manager_exports_test.cpp TIMEOUT 120)
if(WIN32)
  diskspace_loads_library(manager_exports_test)  # the DLL's case
endif()

# A host that ends while the worker threads run, as a child process of the exit suite.
add_executable(manager_exports_exit_child ${CMAKE_CURRENT_LIST_DIR}/manager_exports_exit_child.cpp)
target_link_libraries(manager_exports_exit_child PRIVATE diskspace_test_support)
diskspace_loads_library(manager_exports_exit_child)
diskspace_test(manager_exports_exit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/manager_exports_exit_test.cpp TIMEOUT 300)
add_dependencies(manager_exports_exit_test manager_exports_exit_child)

# These write to the test volumes that the end-to-end runs measure (tests/e2e).
set_tests_properties(sync_manager_test manager_exports_test PROPERTIES
  RESOURCE_LOCK diskspace_volumes_HI)
set_tests_properties(async_manager_test manager_exports_exit_test PROPERTIES
  RESOURCE_LOCK diskspace_volumes_JK)
set_tests_properties(free_space_test PROPERTIES
  RESOURCE_LOCK "diskspace_volumes_HI;diskspace_volumes_JK")
