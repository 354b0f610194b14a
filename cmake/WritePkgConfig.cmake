# Run by `cmake --install`: writes visa.pc for the prefix of this install
# (CMAKE_INSTALL_PREFIX here is --prefix when one is given).  A directory
# given absolute at the configure stays as it is.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${TESSEL_INSTALL_${dir}}")
    set(TESSEL_PC_${dir} "${TESSEL_INSTALL_${dir}}")
  else()
    set(TESSEL_PC_${dir} "\${prefix}/${TESSEL_INSTALL_${dir}}")
  endif()
endforeach()
set(TESSEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
configure_file(${TESSEL_PC_TEMPLATE} ${TESSEL_PC_FILE} @ONLY)
