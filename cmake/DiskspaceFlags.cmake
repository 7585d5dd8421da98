# Warnings and sanitizers shared by every target of the project.
add_library(diskspace_flags INTERFACE)
target_compile_options(diskspace_flags INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor)
if(DISKSPACE_WERROR)
  target_compile_options(diskspace_flags INTERFACE -Werror)
endif()

if(DISKSPACE_SANITIZE)
  if(WIN32)
    message(FATAL_ERROR "Sanitizers are for the native build")
  endif()
  add_compile_options(-fsanitize=${DISKSPACE_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${DISKSPACE_SANITIZE})
endif()

if(WIN32)
  # No runtime DLL beyond what Windows ships: libgcc, libstdc++ and winpthread go in whole.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()
