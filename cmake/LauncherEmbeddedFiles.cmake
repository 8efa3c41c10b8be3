# Compiles the files of a folder into a static library: each file's bytes are
# assembled in with .incbin, and a table names them by their path relative to
# the folder. `FUNCTION` is the name of the C++ function that returns the table
# (declared in support/embedded_files.hpp), in the namespace of the layer
# `LAYER` whose code calls it (`launcher` itself for a test's own files);
# folders named in EXCLUDE (at any depth) and dot files are left out.
function(launcher_embedded_files target)
  cmake_parse_arguments(ARG "" "DIR;FUNCTION;LAYER" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE "${ARG_DIR}" "${ARG_DIR}/*")
  list(SORT files)
  set(kept)
  foreach(file IN LISTS files)
    set(skip OFF)
    if(file MATCHES "(^|/)\\.")
      set(skip ON)
    endif()
    foreach(folder IN LISTS ARG_EXCLUDE)
      if(file MATCHES "(^|/)${folder}/")
        set(skip ON)
      endif()
    endforeach()
    if(NOT skip)
      list(APPEND kept "${file}")
    endif()
  endforeach()

  set(assembly "")
  set(declarations "")
  set(entries "")
  set(absolute_files)
  set(index 0)
  foreach(file IN LISTS kept)
    set(symbol "${target}_file_${index}")
    set(path "${ARG_DIR}/${file}")
    list(APPEND absolute_files "${path}")
    string(APPEND assembly
      "    .global ${symbol}_begin\n    .hidden ${symbol}_begin\n    .global ${symbol}_end\n"
      "    .hidden ${symbol}_end\n    .balign 16\n${symbol}_begin:\n    .incbin \"${path}\"\n"
      "${symbol}_end:\n    .byte 0\n")
    string(APPEND declarations
      "extern \"C\" const char ${symbol}_begin[];\nextern \"C\" const char ${symbol}_end[];\n")
    string(APPEND entries
      "      {\"${file}\", std::string_view(${symbol}_begin, static_cast<std::size_t>(${symbol}_end - ${symbol}_begin))},\n")
    math(EXPR index "${index} + 1")
  endforeach()

  if(ARG_LAYER)
    set(namespace_open "launcher::inline ${ARG_LAYER}")
    set(namespace_name "launcher::inline ${ARG_LAYER}")
  else()
    set(namespace_open "launcher")
    set(namespace_name "launcher")
  endif()

  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  file(CONFIGURE OUTPUT "${source}" @ONLY CONTENT [=[
// Generated at configure time from the files of @ARG_DIR@; do not edit.
#include <cstddef>
#include <string_view>
#include <vector>

#include "support/embedded_files.hpp"

asm(R"(
    .pushsection .rodata.@target@, "a"
@assembly@    .popsection
)");

@declarations@
namespace @namespace_open@ {

const std::vector<EmbeddedBytes>& @ARG_FUNCTION@() {
  static const std::vector<EmbeddedBytes> files = {
@entries@  };
  return files;
}

}  // namespace @namespace_name@
]=])
  add_library(${target} STATIC "${source}")
  # A unity batch would compile this file under another name, and the batch
  # carries no dependency on the files it assembles in.
  set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${absolute_files}"
                                                     SKIP_UNITY_BUILD_INCLUSION ON)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  launcher_target_defaults(${target})
endfunction()
