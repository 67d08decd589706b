# Module resources: compiles files (form texts, bitmaps, other data) into a
# target as named resources that the framework finds with vcl::FindResource.
#
#   vesker_add_resources(<target> MODULE <module> <NAME>=<file> ...)
#
# Each <NAME>=<file> pair becomes one resource of module <module>, named NAME
# (upper case by convention: a form class TMyForm loads the form resource
# TMYFORM). The kind follows the file's extension: .form is a form text, .bmp
# a bitmap, anything else plain data. A relative file is taken from the
# calling folder. The files are turned into a generated source with a static
# vcl::TResourceRegistrar, regenerated when a file changes; the target must
# link vcl30.
#
# This file is also the generator itself, run in script mode at build time.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: -DOUT=<source> -DMODULE=<module> -DSPECS=<kind|name|file@@...>
  set(body "// Generated from the resource files of module ${MODULE}; do not edit.\n")
  string(APPEND body "#include \"Resources.h\"\n\n#include <string>\n\nnamespace {\n")
  set(entries "")
  set(index 0)
  string(REPLACE "@@" ";" SPECS "${SPECS}")
  foreach(spec IN LISTS SPECS)
    string(REPLACE "|" ";" parts "${spec}")
    list(GET parts 0 kind)
    list(GET parts 1 name)
    list(GET parts 2 path)
    file(READ "${path}" hex HEX)
    string(LENGTH "${hex}" hexlen)
    math(EXPR size "${hexlen} / 2")
    if(size EQUAL 0)
      set(bytes "0")
    else()
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
      # Keep the lines of the generated source short.
      string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
    endif()
    string(APPEND body "const unsigned char kData${index}[] = {\n    ${bytes}};\n")
    string(APPEND entries
      "    vcl::TResource{\"${MODULE}\", \"${name}\", vcl::TResourceKind::${kind},\n"
      "                   std::string(reinterpret_cast<const char*>(kData${index}), ${size})},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND body "\nconst vcl::TResourceRegistrar gResources({\n${entries}});\n} // namespace\n")
  file(WRITE "${OUT}" "${body}")
  return()
endif()

set(VESKER_RESOURCES_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(vesker_add_resources target)
  cmake_parse_arguments(R "" "MODULE" "" ${ARGN})
  if(NOT R_MODULE)
    message(FATAL_ERROR "vesker_add_resources(${target}): MODULE <name> is missing")
  endif()
  if(NOT R_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vesker_add_resources(${target}): no NAME=file given")
  endif()
  set(specs "")
  set(files "")
  foreach(pair IN LISTS R_UNPARSED_ARGUMENTS)
    if(NOT pair MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(.+)$")
      message(FATAL_ERROR "vesker_add_resources(${target}): '${pair}' is not NAME=file")
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(path "${CMAKE_MATCH_2}")
    if(NOT IS_ABSOLUTE "${path}")
      set(path "${CMAKE_CURRENT_SOURCE_DIR}/${path}")
    endif()
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "vesker_add_resources(${target}): ${path} does not exist")
    endif()
    get_filename_component(ext "${path}" LAST_EXT)
    string(TOLOWER "${ext}" ext)
    if(ext STREQUAL ".form")
      set(kind Form)
    elseif(ext STREQUAL ".bmp")
      set(kind Bitmap)
    else()
      set(kind Data)
    endif()
    list(APPEND specs "${kind}|${name}|${path}")
    list(APPEND files "${path}")
  endforeach()
  # One argument on the command line: the specs joined by @@.
  string(REPLACE ";" "@@" specs "${specs}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_${R_MODULE}_resources.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} "-DOUT=${out}" "-DMODULE=${R_MODULE}" "-DSPECS=${specs}"
            -P "${VESKER_RESOURCES_SCRIPT}"
    DEPENDS ${files} "${VESKER_RESOURCES_SCRIPT}"
    COMMENT "Compiling the resources of ${R_MODULE} into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
