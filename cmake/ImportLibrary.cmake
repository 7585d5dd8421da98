# Builds the import library that hosts link against diskspace.dll, from the import
# library's .def file that cmake/ExportTable.cmake writes.
find_program(DISKSPACE_DLLTOOL NAMES i686-w64-mingw32-dlltool dlltool REQUIRED)

function(diskspace_add_import_library dll_target import_def)
  set(import_lib ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/lib${dll_target}.dll.a)
  add_custom_command(OUTPUT ${import_lib}
    COMMAND ${DISKSPACE_DLLTOOL} -m i386 -d ${import_def} -l ${import_lib}
    DEPENDS ${import_def}
    COMMENT "Import library for ${dll_target}.dll")
  add_custom_target(${dll_target}_import_library ALL DEPENDS ${import_lib})
  set(DISKSPACE_IMPORT_LIBRARY ${import_lib} PARENT_SCOPE)
endfunction()
