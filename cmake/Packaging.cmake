# cmake --install: the header, the library (diskspace.dll with its .def file and two import
# libraries, libdiskspace.dll.a for GNU linkers and diskspace.lib for Visual C++; or
# libdiskspace.so), a CMake package config and a pkg-config file. On Windows the target
# `release_archive` packs the installed files with the docs into a zip; elsewhere the target
# `deb_packages` makes Debian packages of the components runtime, dev and tools.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/diskspace)
install(FILES ${PROJECT_SOURCE_DIR}/include/diskspace.h ${PROJECT_SOURCE_DIR}/include/diskspace_data_layout.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT dev)

if(WIN32)
  install(TARGETS diskspace RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(FILES ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/libdiskspace.dll.a
                ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/diskspace.lib
                ${DISKSPACE_DEF_FILE}
          DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  set(DISKSPACE_INSTALLED_LIBRARY ${CMAKE_INSTALL_BINDIR}/diskspace.dll)
  set(DISKSPACE_INSTALLED_IMPLIB ${CMAKE_INSTALL_LIBDIR}/libdiskspace.dll.a)
  set(DISKSPACE_INSTALLED_MSVC_IMPLIB ${CMAKE_INSTALL_LIBDIR}/diskspace.lib)
else()
  install(TARGETS diskspace LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
          NAMELINK_COMPONENT dev)
  set(DISKSPACE_INSTALLED_LIBRARY
      ${CMAKE_INSTALL_LIBDIR}/libdiskspace.so.${PROJECT_VERSION_MAJOR})
endif()

# The host tool goes beside the library's users: bin/, next to the DLL on Windows.
install(TARGETS diskspace_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/package/diskspaceConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/diskspaceConfig.cmake INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/diskspaceConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/diskspaceConfig.cmake
              ${PROJECT_BINARY_DIR}/package/diskspaceConfigVersion.cmake
        DESTINATION ${config_dir} COMPONENT dev)

# pkg-config: the Windows tree is unpacked anywhere, so its prefix is the .pc file's own
# place. An installed Linux tree names its directories as they are, so that pkg-config
# leaves out the system's own (-ldiskspace alone for the Debian package); only the install
# knows the prefix: CPack's (/usr) or that of `cmake --install --prefix`.
set(pc_template ${CMAKE_CURRENT_LIST_DIR}/package/diskspace.pc.in)
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(WIN32)
  file(RELATIVE_PATH pc_to_prefix /${pc_dir} /)
  set(DISKSPACE_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
  string(REGEX REPLACE "/$" "" DISKSPACE_PC_PREFIX "${DISKSPACE_PC_PREFIX}")
  configure_file(${pc_template} ${PROJECT_BINARY_DIR}/package/diskspace.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/diskspace.pc DESTINATION ${pc_dir} COMPONENT dev)
else()
  install(CODE "
    set(DISKSPACE_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    set(pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${pc_dir}/diskspace.pc\")
    message(STATUS \"Installing: \${pc}\")
    configure_file(\"${pc_template}\" \"\${pc}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc}\")
  " COMPONENT dev)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL
        COMPONENT dev)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME diskspace)
  set(CPACK_PACKAGE_FILE_NAME diskspace-${PROJECT_VERSION}-win32)
  set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/release)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  add_custom_target(release_archive
    COMMAND ${CMAKE_CPACK_COMMAND} --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
    DEPENDS diskspace diskspace_import_library
    COMMENT "Release archive of the Windows DLL")
else()
  include(${CMAKE_CURRENT_LIST_DIR}/DebianPackages.cmake)
endif()
