# Debian packages of the native build, one per install component (target deb_packages, or
# cpack --config CPackConfig.cmake), into deb/ of the build folder:
#
#   libdiskspace1      runtime  the shared library under its soname, in the multiarch
#                               directory, and the shlibs file
#   libdiskspace-dev   dev      the header, the .so link, pkg-config and the CMake package config
#   diskspace-tools    tools    the host tool, the service unit diskspace-watch@.service with its
#                               generator, /etc/diskspace, the service's documentation and an
#                               example configuration
#   python3-diskspace  python   the Python binding, for Debian's Python (architecture all)
#
# Each package carries the machine-readable copyright file and the Debian changelog in
# /usr/share/doc/<package>. Dependencies on the system's libraries come from dpkg-shlibdeps;
# each package that uses the library depends on the libdiskspace1 of its own build.
# Maintainer scripts only where something must happen: the library activates the ldconfig
# trigger; those of diskspace-tools let systemd read the unit and run the generator (a
# daemon-reload) and stop the instances of a tool that is removed; those of the binding
# byte-compile it; the development files have none.
set(DISKSPACE_DEB_MAINTAINER "diskspace developers <diskspace@example.org>" CACHE STRING
    "Maintainer field of the Debian packages")
set(DISKSPACE_DEB_RELEASE 1 CACHE STRING "Debian revision of the packages")
set(deb_version ${PROJECT_VERSION}-${DISKSPACE_DEB_RELEASE})
set(scripts ${PROJECT_SOURCE_DIR}/packaging/debian)  # maintainer scripts, one folder per package

# The changelog's latest entry is the version the packages are built as.
file(STRINGS ${scripts}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^diskspace \\(${deb_version}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog begins with \"${changelog_head}\", "
                      "not with the entry of version ${deb_version}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME diskspace)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/deb)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools python)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${DISKSPACE_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DISKSPACE_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Descriptions: the synopsis, then the extended description, each one string (a set() of
# several strings would make a list, whose separators show in the control file).
set(synopsis "keeps the fixed drives of a recording host from filling up")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libdiskspace1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${scripts}/libdiskspace1/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianLibraryScripts.cmake)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "${synopsis}
A library that a recording host loads: it tells the host which drive to
write on and, on two worker threads, deletes the oldest day of stored data
when drives run low, reporting every deleted file to a host callback.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libdiskspace-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libdiskspace1 (= ${deb_version})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "${synopsis} - development files
The C headers diskspace.h and diskspace_data_layout.h (the rules of stored
data), the link to the shared library, a pkg-config file and a CMake package
config (find_package(diskspace)), with the library's documentation.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME diskspace-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libdiskspace1 (= ${deb_version})")
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA
    ${scripts}/diskspace-tools/postinst ${scripts}/diskspace-tools/prerm
    ${scripts}/diskspace-tools/postrm)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "${synopsis} - tool and service
The diskspace command drives every export of the library: the drives it
manages, its file-system helpers, a preview of a purge, and a manager run
until stopped. The service diskspace-watch@NAME runs that manager from
/etc/diskspace/watch-NAME.conf for a recorder that does not load the
library itself.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-diskspace)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
# An architecture-independent package cannot pin the architecture-dependent library to
# its own build's revision (a binary-only rebuild of the library would break it): any
# libdiskspace1 of this upstream version or later.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, libdiskspace1 (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
    ${scripts}/python3-diskspace/postinst ${scripts}/python3-diskspace/prerm)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "${synopsis} - Python 3 binding
The diskspace module for Debian's Python 3: the library's manager as a
context manager, its drive queries and its file-system helpers, with
exceptions for refused paths. It uses the library of libdiskspace1.")

# What Debian asks of every package: its copyright file and its changelog, compressed as
# dpkg-dev compresses it (gzip -9n: the same bytes at every build).
set(deb_doc ${PROJECT_BINARY_DIR}/deb-doc)
set(changelog_gz ${deb_doc}/changelog.Debian.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${deb_doc}
  COMMAND gzip -9n -c ${scripts}/changelog > ${changelog_gz}
  DEPENDS ${scripts}/changelog
  COMMENT "Debian changelog of the packages")
add_custom_target(deb_changelog ALL DEPENDS ${changelog_gz})
foreach(component_package runtime:libdiskspace1 dev:libdiskspace-dev tools:diskspace-tools
                          python:python3-diskspace)
  string(REPLACE ":" ";" pair ${component_package})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${scripts}/copyright ${changelog_gz}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# The binding, where Debian's Python finds the modules of packages.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/diskspace
        DESTINATION lib/python3/dist-packages COMPONENT python EXCLUDE_FROM_ALL
        FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)

# The folder of the service's configurations belongs to the package (the configurations in
# it are the operator's). It is /etc, not below the package's prefix.
install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}/etc/diskspace\")"
        COMPONENT tools EXCLUDE_FROM_ALL)

include(CPack)

add_custom_target(deb_packages
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
  DEPENDS diskspace diskspace_tool diskspace_watch_generator deb_changelog man_pages
  COMMENT "Debian packages libdiskspace1, libdiskspace-dev, diskspace-tools and python3-diskspace")
