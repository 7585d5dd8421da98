# Builds the import library that hosts link against diskspace.dll.
#
# The DLL exports decorated names ("_DISK_Init@20"), while a host that calls DISK_Init as a
# stdcall function refers to the symbol DISK_Init@20. The import library maps one to the
# other: each .def line  "_NAME@N" = NAME@N  becomes  NAME@N == _NAME@N  for dlltool.
find_program(DISKSPACE_DLLTOOL NAMES i686-w64-mingw32-dlltool dlltool REQUIRED)

function(diskspace_add_import_library dll_target export_def)
  set(import_def ${CMAKE_CURRENT_BINARY_DIR}/${dll_target}-import.def)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${export_def})
  file(READ ${export_def} text)
  string(REGEX REPLACE "\"_([A-Za-z_]+@[0-9]+)\" = [A-Za-z_]+@[0-9]+" "\\1 == _\\1" text "${text}")
  file(WRITE ${import_def} "${text}")

  set(import_lib ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/lib${dll_target}.dll.a)
  add_custom_command(OUTPUT ${import_lib}
    COMMAND ${DISKSPACE_DLLTOOL} -m i386 -d ${import_def} -l ${import_lib}
    DEPENDS ${import_def}
    COMMENT "Import library for ${dll_target}.dll")
  add_custom_target(${dll_target}_import_library ALL DEPENDS ${import_lib})
  set(DISKSPACE_IMPORT_LIBRARY ${import_lib} PARENT_SCOPE)
endfunction()
