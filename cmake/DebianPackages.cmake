# Debian packages of the native build, one per install component (target deb_packages, or
# cpack --config CPackConfig.cmake), into deb/ of the build folder:
#
#   libdiskspace1     runtime  the shared library under its soname, and the shlibs file
#   libdiskspace-dev  dev      the header, the .so link, pkg-config and the CMake package config
#   diskspace-tools   tools    the host tool, the service unit diskspace-watch@.service with its
#                              generator, the service's documentation and an example
#
# Dependencies on the system's libraries come from dpkg-shlibdeps; each package that uses
# the library depends on the libdiskspace1 of its own build. Maintainer scripts only where
# something must happen: the library's run ldconfig; those of diskspace-tools let systemd
# read the unit and run the generator (a daemon-reload) and stop the instances of a tool
# that is removed; the development files have none.
set(DISKSPACE_DEB_MAINTAINER "diskspace developers <diskspace@example.org>" CACHE STRING
    "Maintainer field of the Debian packages")
set(DISKSPACE_DEB_RELEASE 1 CACHE STRING "Debian revision of the packages")
set(deb_version ${PROJECT_VERSION}-${DISKSPACE_DEB_RELEASE})
set(scripts ${PROJECT_SOURCE_DIR}/packaging/debian)  # maintainer scripts, one folder per package

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME diskspace)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/deb)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${DISKSPACE_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DISKSPACE_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libdiskspace1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# CPack's own ldconfig scripts would run this system's ldconfig also when dpkg installs into
# the root of another system; these leave that root's cache alone.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${scripts}/libdiskspace1/postinst ${scripts}/libdiskspace1/postrm)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "keeps the fixed drives of a recording host from filling up\n"
    "A library that a recording host loads: it tells the host which drive to write on\n"
    "and, on two worker threads, deletes the oldest day of stored data when drives run\n"
    "low, reporting every deleted file to a host callback.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libdiskspace-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libdiskspace1 (= ${deb_version})")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "keeps the fixed drives of a recording host from filling up (development files)\n"
    "The C headers diskspace.h and diskspace_data_layout.h (the rules of stored\n"
    "data), the link to the shared library, a pkg-config file and a CMake package\n"
    "config (find_package(diskspace)).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME diskspace-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libdiskspace1 (= ${deb_version})")
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA
    ${scripts}/diskspace-tools/postinst ${scripts}/diskspace-tools/prerm
    ${scripts}/diskspace-tools/postrm)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "keeps the fixed drives of a recording host from filling up (tool and service)\n"
    "The diskspace command drives every export of the library: the drives it manages,\n"
    "its file-system helpers, a preview of a purge, and a manager run until stopped.\n"
    "The service diskspace-watch@NAME runs that manager from /etc/diskspace/watch-NAME.conf\n"
    "for a recorder that does not load the library itself.")

include(CPack)

add_custom_target(deb_packages
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
  DEPENDS diskspace diskspace_tool diskspace_watch_generator
  COMMENT "Debian packages libdiskspace1, libdiskspace-dev and diskspace-tools")
