# Suites of the single-disk and per-key managers and of the manager exports.

# Drives that behave like small volumes (free space set by the test and raised by every
# deletion), shared with the end-to-end suites.
add_library(diskspace_manager_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/manager_exports_metered_platform.cpp)
target_include_directories(diskspace_manager_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(diskspace_manager_test_support PUBLIC diskspace_test_support)

diskspace_test(sync_manager_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_manager_test.cpp
  LIBS diskspace_manager_test_support TIMEOUT 120)
diskspace_test(async_manager_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/async_manager_test.cpp
  LIBS diskspace_manager_test_support TIMEOUT 120)
diskspace_test(manager_exports_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/manager_exports_test.cpp
  LIBS diskspace_manager_test_support TIMEOUT 120)
if(WIN32)
  add_dependencies(manager_exports_test diskspace)  # loaded as a host loads it
endif()
