# Warnings and sanitizer settings shared by every target of the project.
function(launcher_target_defaults target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wold-style-cast -Wnon-virtual-dtor)
  if(LAUNCHER_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(LAUNCHER_SANITIZE)
    # No vptr check: the web view's libraries are built without type
    # information and call into our instances of the standard library's
    # templates, whose checks would then fail on their objects.
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize=vptr
                                             -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# A static library of the launcher core: sources, public include root src/.
function(launcher_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
  launcher_target_defaults(${target})
endfunction()
