# Flags of the project's own targets, each of which links diskspace_flags: warnings, and
# through diskspace_toolchain the sanitizers of this build and, on Windows, the runtime
# linked in whole. Code built here from elsewhere (GoogleTest) links diskspace_toolchain
# alone: instrumented like the rest, with warnings of its own.
add_library(diskspace_toolchain INTERFACE)
if(DISKSPACE_SANITIZE)
  if(WIN32)
    message(FATAL_ERROR "Sanitizers are for the native build")
  endif()
  target_compile_options(diskspace_toolchain INTERFACE -fsanitize=${DISKSPACE_SANITIZE}
                         -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(diskspace_toolchain INTERFACE -fsanitize=${DISKSPACE_SANITIZE})
endif()
if(WIN32)
  # No runtime DLL beyond what Windows ships: libgcc, libstdc++ and winpthread go in whole.
  target_link_options(diskspace_toolchain INTERFACE -static -static-libgcc -static-libstdc++)
endif()

add_library(diskspace_flags INTERFACE)
target_compile_options(diskspace_flags INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor)
if(DISKSPACE_WERROR)
  target_compile_options(diskspace_flags INTERFACE -Werror)
endif()
target_link_libraries(diskspace_flags INTERFACE diskspace_toolchain)
