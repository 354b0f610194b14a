# Run by `cmake --install`: writes visa.pc for the prefix of this install
# (CMAKE_INSTALL_PREFIX here is --prefix when one is given).  A directory
# given absolute at the configure stays as it is.  The file is written
# straight to its destination, never through the build tree: two installs
# of one build to different prefixes may run at once.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${TESSEL_INSTALL_${dir}}")
    set(TESSEL_PC_${dir} "${TESSEL_INSTALL_${dir}}")
  else()
    set(TESSEL_PC_${dir} "\${prefix}/${TESSEL_INSTALL_${dir}}")
  endif()
endforeach()
set(TESSEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")

if(IS_ABSOLUTE "${TESSEL_INSTALL_LIBDIR}")
  set(pc_dir "${TESSEL_INSTALL_LIBDIR}/pkgconfig")
else()
  set(pc_dir "${CMAKE_INSTALL_PREFIX}/${TESSEL_INSTALL_LIBDIR}/pkgconfig")
endif()
set(pc_file "$ENV{DESTDIR}${pc_dir}/visa.pc")
message(STATUS "Installing: ${pc_file}")
configure_file(${TESSEL_PC_TEMPLATE} ${pc_file} @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${pc_file}")
