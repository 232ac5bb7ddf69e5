# One Debian package holding the whole installation: library, data file, header,
# pkg-config and CMake files, assay with its profile, probebench and the docs.
# Configure with -DCMAKE_INSTALL_PREFIX=/usr for a package that installs like
# Debian's own; the package keeps the prefix the build was configured with.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the assaycore developers")
set(CPACK_PACKAGE_CONTACT "the assaycore developers <assaycore@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "A shared library with six C functions that identify elements in energy-dispersive
X-ray fluorescence spectra, calibrate on standards and quantify unknowns by
fundamental parameters, and assay, the command-line program that drives it.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${CMAKE_SOURCE_DIR}/README.md)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The shlibs file lets other packages depend on the library, and its trigger
# runs ldconfig when the package is installed or removed.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# The dependencies come from the programs' and the library's linked libraries
# when dpkg-shlibdeps is there to read them; otherwise they are named here.
find_program(ASSAY_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ASSAY_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # assay links the library of this very package.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/out)
else()
  set(ASSAY_DEBIAN_DEPENDS
      "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1 (>= 3.0), libcpp-httplib0.11 (>= 0.11)")
  if(ASSAY_WITH_PROBEBENCH)
    string(APPEND ASSAY_DEBIAN_DEPENDS ", libfltk1.3 (>= 1.3.0)")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${ASSAY_DEBIAN_DEPENDS}")
endif()
include(CPack)
