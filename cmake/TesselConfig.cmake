# find_package(Tessel): the imported target Tessel::visa, libvisa.so with the
# directory of visa.h.
include("${CMAKE_CURRENT_LIST_DIR}/TesselTargets.cmake")
