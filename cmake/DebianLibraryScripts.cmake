# Run by CPack after it has made the Debian packages (CPACK_POST_BUILD_SCRIPTS). CPack gives
# a package that holds a shared library in /usr/lib maintainer scripts that call ldconfig
# whenever the package brings none of its own. libdiskspace1 needs none: its ldconfig
# trigger (packaging/debian/libdiskspace1/triggers) updates the loader's cache, once per
# dpkg run and also in a root of another system. The package is built again without them.
foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package_file} NAME)
  if(NOT name MATCHES "^libdiskspace1_.*\\.deb$")
    continue()
  endif()
  set(tree ${package_file}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${package_file} ${tree} RESULT_VARIABLE failed)
  if(NOT failed)
    file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
    execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -b ${tree} ${package_file}
                    OUTPUT_QUIET RESULT_VARIABLE failed)
  endif()
  file(REMOVE_RECURSE ${tree})
  if(failed)
    message(FATAL_ERROR "could not build ${name} again without CPack's ldconfig scripts")
  endif()
endforeach()
