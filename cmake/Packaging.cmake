# How an installed tree is found and shipped: pkg-config's visa.pc, the CMake
# package Tessel with its imported target Tessel::visa, and the Debian package
# that `cpack -G DEB` makes of the install tree.
include(CMakePackageConfigHelpers)

# visa.pc names its directories relative to where it lies, so a tree installed
# with `cmake --install --prefix` anywhere, or unpacked from the package,
# describes itself.
set(TESSEL_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(TESSEL_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(TESSEL_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
  set(TESSEL_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
else()
  file(RELATIVE_PATH up /${TESSEL_PC_DIR} /)
  string(REGEX REPLACE "/$" "" up "${up}")
  set(TESSEL_PC_PREFIX "\${pcfiledir}/${up}")
  set(TESSEL_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(TESSEL_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/visa.pc.in ${PROJECT_BINARY_DIR}/visa.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/visa.pc DESTINATION ${TESSEL_PC_DIR})

set(TESSEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tessel)
install(EXPORT TesselTargets NAMESPACE Tessel:: DESTINATION ${TESSEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TesselConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/TesselConfig.cmake
              ${PROJECT_BINARY_DIR}/TesselConfigVersion.cmake
        DESTINATION ${TESSEL_CMAKE_DIR})

# One package with everything: the library and its plug-in, the header and
# the build-system files, the tool and its manual page.
set(CPACK_PACKAGE_NAME tessel)
set(CPACK_PACKAGE_VENDOR Tessel)
set(CPACK_PACKAGE_CONTACT "Tessel maintainers <tessel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VISA library for serial instruments")
set(CPACK_PACKAGE_DESCRIPTION
    "Tessel is a VISA library for RS-232, RS-485 and USB-serial instruments. Programs in C, C++ or Python (through PyVISA) call the VISA C API on libvisa.so. The package holds the library and its serial plug-in, the header visa.h, pkg-config and CMake files, and the tessel command-line tool.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3-pyvisa)
set(CPACK_STRIP_FILES ON)
include(CPack)
