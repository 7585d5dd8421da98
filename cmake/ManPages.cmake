# The manual pages, written in scdoc (docs/man/*.scd) and built into man/ of the build folder,
# each also compressed as Debian compresses them (gzip -9n: the same bytes at every build).
# The tools component installs the compressed pages, so both `cmake --install` and the
# diskspace-tools package carry them, with the links that let `man diskspace-watch-generator`
# and `man diskspace-watch@.service` find the service's page.
option(DISKSPACE_BUILD_MAN_PAGES "Build the manual pages (needs scdoc)" ON)
if(NOT DISKSPACE_BUILD_MAN_PAGES)
  return()
endif()
find_program(DISKSPACE_SCDOC scdoc)
if(NOT DISKSPACE_SCDOC)
  message(FATAL_ERROR "No scdoc for the manual pages: install Debian's scdoc (scripts/setup.sh "
                      "does) or configure with -DDISKSPACE_BUILD_MAN_PAGES=OFF")
endif()

set(DISKSPACE_MAN_DIR ${PROJECT_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${DISKSPACE_MAN_DIR})
set(man_sources diskspace.1 diskspace-drives.5 diskspace-watch.conf.5 diskspace-watch.8)
set(man_outputs)
foreach(page ${man_sources})
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page}.scd)
  string(REGEX MATCH "[0-9]$" section ${page})
  add_custom_command(OUTPUT ${DISKSPACE_MAN_DIR}/${page} ${DISKSPACE_MAN_DIR}/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DISKSPACE_MAN_DIR}
    COMMAND ${DISKSPACE_SCDOC} < ${source} > ${DISKSPACE_MAN_DIR}/${page}
    COMMAND gzip -9n -c ${DISKSPACE_MAN_DIR}/${page} > ${DISKSPACE_MAN_DIR}/${page}.gz
    DEPENDS ${source}
    COMMENT "Manual page ${page}")
  list(APPEND man_outputs ${DISKSPACE_MAN_DIR}/${page}.gz)
  install(FILES ${DISKSPACE_MAN_DIR}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT tools)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_outputs})

foreach(alias diskspace-watch-generator.8 diskspace-watch@.service.8)
  file(CREATE_LINK diskspace-watch.8.gz ${DISKSPACE_MAN_DIR}/${alias}.gz SYMBOLIC)
  install(FILES ${DISKSPACE_MAN_DIR}/${alias}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
          COMPONENT tools)
endforeach()
