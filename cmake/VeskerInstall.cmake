# Installing the libraries for consumers of an installed Vesker.
#
#   vesker_library(<target> LAYER <folder> EXPORT <set> [EXPORT_NAME <name>]
#                  [PKG_NAME <name>] [PKG_DESCRIPTION <text>] [PKG_REQUIRES <modules...>])
#
# For one shared library of a layer folder:
#  - a versioned soname (libX.so.MAJOR) and an install RPATH of $ORIGIN, so
#    that an installed tree finds its libraries wherever it is moved;
#  - the include folder: the layer's own folder in the build tree, and
#    <prefix>/include when installed, where its headers stand as
#    <vesker/<folder>/X.h> (the build tree's include/ folder spells them the
#    same way);
#  - its link entry: the exported function vesker_library_<target>(), and an
#    anchor source every consumer of the target compiles (INTERFACE_SOURCES)
#    that refers to it. A library whose classes only register themselves
#    when it loads is never called by name; the anchor's reference keeps it
#    among the program's needed libraries under -Wl,--as-needed;
#  - install rules: the library (runtime component, its name link with the
#    development component), the layer's headers (not its detail/ folder,
#    which no public header includes), the anchor, and a pkg-config file
#    vesker-<PKG_NAME>.pc (default: the target's name in lower case).
#
# vesker_install_exports() at the end of the top-level list installs the
# export sets, the package configuration and the version file.

include(GNUInstallDirs)
# The documentation's folder is named after the package as Debian names it. A
# variable of our own: GNUInstallDirs' cache entry may already hold another
# value (Qt's package files include it too) in a build folder made before.
set(VESKER_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/vesker)
include(CMakePackageConfigHelpers)

set(VESKER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vesker)
# Where the design hosts' package module goes: a folder of its own, so that it
# is never taken for a library to link against (-lvesker).
set(VESKER_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/vesker)
set(VESKER_LINK_DIR ${PROJECT_BINARY_DIR}/link)
set(VESKER_INSTALL_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR})

# The build tree's include/vesker/<folder> links to the layers' folders.
function(vesker_build_include folder)
  set(dir ${PROJECT_BINARY_DIR}/include/vesker)
  file(MAKE_DIRECTORY ${dir})
  if(NOT EXISTS ${dir}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${dir}/${folder} SYMBOLIC)
  endif()
endfunction()

# The relative path from an installed folder to the libraries, as an RPATH.
function(vesker_origin_rpath out from)
  cmake_path(RELATIVE_PATH CMAKE_INSTALL_LIBDIR BASE_DIRECTORY ${from} OUTPUT_VARIABLE rel)
  if(rel STREQUAL "." OR rel STREQUAL "")
    set(${out} "$ORIGIN" PARENT_SCOPE)
  else()
    string(REGEX REPLACE "/$" "" rel "${rel}")
    set(${out} "$ORIGIN/${rel}" PARENT_SCOPE)
  endif()
endfunction()

function(vesker_library target)
  cmake_parse_arguments(L "" "LAYER;EXPORT;EXPORT_NAME;PKG_NAME;PKG_DESCRIPTION" "PKG_REQUIRES" ${ARGN})
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
  if(L_EXPORT_NAME)
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${L_EXPORT_NAME})
  endif()
  vesker_build_include(${L_LAYER})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/${L_LAYER}>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${target} PUBLIC cxx_std_20)

  # The link entry and its anchor.
  set(VESKER_ENTRY vesker_library_${target})
  set(VESKER_ENTRY_LIBRARY ${target})
  configure_file(${VESKER_INSTALL_SUPPORT_DIR}/LibraryEntry.cpp.in ${VESKER_LINK_DIR}/${target}_entry.cpp @ONLY)
  configure_file(${VESKER_INSTALL_SUPPORT_DIR}/LibraryAnchor.cpp.in ${VESKER_LINK_DIR}/${target}.cpp @ONLY)
  target_sources(${target}
    PRIVATE ${VESKER_LINK_DIR}/${target}_entry.cpp
    INTERFACE $<BUILD_INTERFACE:${VESKER_LINK_DIR}/${target}.cpp>
              $<INSTALL_INTERFACE:$<INSTALL_PREFIX>/${VESKER_CMAKE_DIR}/link/${target}.cpp>)

  install(TARGETS ${target} EXPORT ${L_EXPORT}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development)
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${L_LAYER}/*.h)
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vesker/${L_LAYER} COMPONENT Development)
  install(FILES ${VESKER_LINK_DIR}/${target}.cpp DESTINATION ${VESKER_CMAKE_DIR}/link COMPONENT Development)

  # pkg-config: the library between --no-as-needed and the state before it,
  # for the same reason as the anchor.
  if(NOT L_PKG_NAME)
    string(TOLOWER ${target} L_PKG_NAME)
  endif()
  set(PC_NAME vesker-${L_PKG_NAME})
  set(PC_DESCRIPTION "${L_PKG_DESCRIPTION}")
  set(PC_LIBRARY ${target})
  list(JOIN L_PKG_REQUIRES ", " PC_REQUIRES)
  set(PC_VERSION ${PROJECT_VERSION})
  set(PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
  set(PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
  file(RELATIVE_PATH PC_PREFIX_FROM_PC /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
  string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PC "${PC_PREFIX_FROM_PC}")
  configure_file(${VESKER_INSTALL_SUPPORT_DIR}/vesker.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${PC_NAME}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${PC_NAME}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
endfunction()

function(vesker_install_exports)
  install(EXPORT VeskerTargets NAMESPACE Vesker:: DESTINATION ${VESKER_CMAKE_DIR}
    FILE VeskerTargets.cmake COMPONENT Development)
  # The optional components' sets, when their libraries were built.
  foreach(pair Pg=VCLDBPG Qt=vesker_qt)
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 set)
    list(GET pair 1 lib)
    if(TARGET ${lib})
      install(EXPORT Vesker${set}Targets NAMESPACE Vesker:: DESTINATION ${VESKER_CMAKE_DIR}
        FILE Vesker${set}Targets.cmake COMPONENT Development)
    endif()
  endforeach()
  set(VESKER_DATA_DIR ${CMAKE_INSTALL_DATADIR}/vesker)
  set(VESKER_PACKAGE_MODULE ${VESKER_PACKAGE_DIR}/libvesker.so)
  configure_package_config_file(${VESKER_INSTALL_SUPPORT_DIR}/VeskerConfig.cmake.in
    ${PROJECT_BINARY_DIR}/VeskerConfig.cmake INSTALL_DESTINATION ${VESKER_CMAKE_DIR}
    PATH_VARS VESKER_DATA_DIR VESKER_PACKAGE_MODULE)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/VeskerConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/VeskerConfig.cmake ${PROJECT_BINARY_DIR}/VeskerConfigVersion.cmake
    DESTINATION ${VESKER_CMAKE_DIR} COMPONENT Development)
endfunction()
