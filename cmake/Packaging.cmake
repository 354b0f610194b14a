# How an installed tree is found: pkg-config's visa.pc and the CMake package
# Tessel with its imported target Tessel::visa.  The Debian packages are made
# by debian/ from the same install.
include(CMakePackageConfigHelpers)

# visa.pc names the absolute directories of the prefix the tree is installed
# to, which `cmake --install --prefix` may choose after the configure: it is
# written at install time.
install(CODE "set(TESSEL_PC_TEMPLATE [[${CMAKE_CURRENT_LIST_DIR}/visa.pc.in]])
set(TESSEL_INSTALL_LIBDIR [[${CMAKE_INSTALL_LIBDIR}]])
set(TESSEL_INSTALL_INCLUDEDIR [[${CMAKE_INSTALL_INCLUDEDIR}]])
set(PROJECT_VERSION [[${PROJECT_VERSION}]])")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/WritePkgConfig.cmake)

# The CMake package is relocatable: its files find the prefix from where
# they lie.
set(TESSEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tessel)
install(EXPORT TesselTargets NAMESPACE Tessel:: DESTINATION ${TESSEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TesselConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/TesselConfig.cmake
              ${PROJECT_BINARY_DIR}/TesselConfigVersion.cmake
        DESTINATION ${TESSEL_CMAKE_DIR})
