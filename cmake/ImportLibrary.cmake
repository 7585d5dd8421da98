# Builds the import libraries that hosts link against diskspace.dll, from the .def files that
# cmake/ExportTable.cmake writes: libdiskspace.dll.a for GNU linkers (dlltool) and
# diskspace.lib for Visual C++ and other MSVC-style linkers (lld-link, which writes an
# import library of a .def file alone when it is given no object).
find_program(DISKSPACE_DLLTOOL NAMES i686-w64-mingw32-dlltool dlltool REQUIRED)
find_program(DISKSPACE_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

function(diskspace_add_import_library dll_target import_def msvc_def)
  set(import_lib ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/lib${dll_target}.dll.a)
  set(msvc_lib ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/${dll_target}.lib)
  add_custom_command(OUTPUT ${import_lib}
    COMMAND ${DISKSPACE_DLLTOOL} -m i386 -d ${import_def} -l ${import_lib}
    DEPENDS ${import_def}
    COMMENT "Import library for ${dll_target}.dll")
  add_custom_command(OUTPUT ${msvc_lib}
    COMMAND ${DISKSPACE_LLD_LINK} /nologo /machine:x86 /def:${msvc_def}
            /out:${CMAKE_CURRENT_BINARY_DIR}/msvc-implib/${dll_target}.dll /implib:${msvc_lib}
    DEPENDS ${msvc_def}
    COMMENT "MSVC import library for ${dll_target}.dll")
  add_custom_target(${dll_target}_import_library ALL DEPENDS ${import_lib} ${msvc_lib})
  set(DISKSPACE_IMPORT_LIBRARY ${import_lib} PARENT_SCOPE)
  set(DISKSPACE_MSVC_IMPORT_LIBRARY ${msvc_lib} PARENT_SCOPE)
endfunction()
