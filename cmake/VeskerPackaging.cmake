# Debian packages (cpack -G DEB in the build folder), one per install
# component:
#   libvesker1     Runtime      the shared libraries, the documentation
#   libvesker-dev  Development  headers, name links, CMake package, pkg-config
#                               files, the examples (forms, database script)
#   vesker-tools   Tools        the hosts vesker-run and vesker-designer, the
#                               design-time package module
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vesker)
set(CPACK_PACKAGE_VENDOR "Vesker")
set(CPACK_PACKAGE_CONTACT "Vesker developers <vesker@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Data-aware tree-view components and their component framework")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development Tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(vesker_pg_runtime "")
set(vesker_pg_dev "")
if(TARGET VCLDBPG)
  set(vesker_pg_runtime ", libpq5")
  set(vesker_pg_dev ", libpq-dev")
endif()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvesker1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS
    "libc6, libstdc++6, libgcc-s1, libsqlite3-0, libqt6core6, libqt6gui6, libqt6widgets6${vesker_pg_runtime}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "qt6-qpa-plugins")
# A shlibs file and the ldconfig trigger for the libraries with a soname.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "The shared libraries: the framework, data-access, PostgreSQL, design-time interface, component and Qt front-end libraries.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvesker-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libvesker1 (= ${PROJECT_VERSION}), libsqlite3-dev, qt6-base-dev${vesker_pg_dev}")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "The development files: headers, the CMake package (find_package(Vesker)), pkg-config files and the example forms.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vesker-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libvesker1 (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "The hosts and the design-time package: the run host vesker-run, the design host vesker-designer and the package module libvesker.so.")

include(CPack)
