# The .def files of diskspace.dll, written at build time from the export table
# (src/exports/export_table.h), whose entries of DISKSPACE_EXPORTS begin
# "X(NAME, STACK_BYTES,":
#
# - the DLL's own, which the linker exports by: each line  "_NAME@N" = NAME@N  exports the
#   stdcall function NAME@N under exactly the decorated name _NAME@N (no --kill-at, and with
#   --disable-stdcall-fixup no other name is fixed up silently). It is also installed.
# - the import library's, for dlltool (cmake/ImportLibrary.cmake): a host that calls
#   DISK_Init as a stdcall function refers to the symbol DISK_Init@20, which each line
#   NAME@N == _NAME@N  maps to the exported name.
# - the MSVC-style import library's (diskspace.lib, made by lld-link): each line  _NAME@N
#   is at once the symbol that Visual C++ emits for a stdcall call and the name the DLL
#   exports, so each import is by that name exactly (import name type NAME).
#
# Included, it defines diskspace_add_def_files(); run with cmake -P, it writes the files.
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.16)  # only for the script: an include keeps its caller's
endif()
set(DISKSPACE_EXPORT_TABLE_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

# NAME@N for each export of every build, in the table's order.
function(diskspace_read_export_table table out_var)
  file(READ ${table} text)
  string(FIND "${text}" "#define DISKSPACE_EXPORTS(X)" begin)
  string(FIND "${text}" "#define DISKSPACE_LINUX_EXPORTS(X)" end)
  if(begin EQUAL -1 OR end LESS begin)
    message(FATAL_ERROR "${table}: no DISKSPACE_EXPORTS before DISKSPACE_LINUX_EXPORTS")
  endif()
  math(EXPR length "${end} - ${begin}")
  string(SUBSTRING "${text}" ${begin} ${length} text)
  string(REGEX MATCHALL "X\\(DISK_[A-Za-z]+, [0-9]+," entries "${text}")
  set(exports)
  foreach(entry ${entries})
    string(REGEX REPLACE "X\\((DISK_[A-Za-z]+), ([0-9]+)," "\\1@\\2" export "${entry}")
    list(APPEND exports ${export})
  endforeach()
  if(NOT exports)
    message(FATAL_ERROR "${table}: no export found")
  endif()
  set(${out_var} ${exports} PARENT_SCOPE)
endfunction()

function(diskspace_add_def_files table def import_def msvc_def)
  add_custom_command(OUTPUT ${def} ${import_def} ${msvc_def}
    COMMAND ${CMAKE_COMMAND} -DTABLE=${table} -DDEF=${def} -DIMPORT_DEF=${import_def}
            -DMSVC_DEF=${msvc_def} -P ${DISKSPACE_EXPORT_TABLE_SCRIPT}
    DEPENDS ${table} ${DISKSPACE_EXPORT_TABLE_SCRIPT}
    COMMENT "The .def files of diskspace.dll, from its export table")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  diskspace_read_export_table(${TABLE} exports)
  set(def "LIBRARY diskspace.dll\nEXPORTS\n")
  set(import_def "${def}")
  set(msvc_def "${def}")
  foreach(export ${exports})
    string(APPEND def "    \"_${export}\" = ${export}\n")
    string(APPEND import_def "    ${export} == _${export}\n")
    string(APPEND msvc_def "    _${export}\n")
  endforeach()
  file(WRITE ${DEF} "${def}")
  file(WRITE ${IMPORT_DEF} "${import_def}")
  file(WRITE ${MSVC_DEF} "${msvc_def}")
endif()
