# What users of the installed library find: a pkg-config file, a CMake package
# with the imported targets assaycore::assaycore and assaycore::assay, the README and the licence.
include(CMakePackageConfigHelpers)

set(ASSAY_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${PROJECT_NAME})
install(EXPORT assaycoreTargets
  NAMESPACE assaycore::
  DESTINATION ${ASSAY_CMAKE_PACKAGE_DIR})
configure_package_config_file(cmake/assaycoreConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/assaycoreConfig.cmake
  INSTALL_DESTINATION ${ASSAY_CMAKE_PACKAGE_DIR})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/assaycoreConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/assaycoreConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/assaycoreConfigVersion.cmake
  DESTINATION ${ASSAY_CMAKE_PACKAGE_DIR})

# The pkg-config file names the prefix the files are installed under, which
# `cmake --install --prefix` and cpack choose only at install time; so the
# prefix is filled in then, the rest now.
set(ASSAY_PC_PREFIX "@ASSAY_PC_PREFIX@")
foreach(pc assaycore assay)
  configure_file(cmake/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc.in @ONLY)
  install(CODE "
    set(ASSAY_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc.in\"
                   \"${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc\" @ONLY)")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
