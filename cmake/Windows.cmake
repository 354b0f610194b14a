# The Windows build: visa32.dll (32-bit) or visa64.dll (64-bit), the names
# Windows VISA programs and PyVISA load, with its import library, and the
# serial plug-in tessel\asrl.dll beside it.  w32:: is the real API there
# (src/win32/win/w32_api.h): the POSIX system layer is not built, only the
# layer's extensions.  The core's platform pieces come from src/core/win/,
# everything else is the same source as on POSIX.  The command-line tool and
# the examples stay Linux-only for now.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(TESSEL_VISA_NAME visa64)
else()
  set(TESSEL_VISA_NAME visa32)
endif()
# Programs run without the compiler's runtime DLLs beside them.
set(TESSEL_STATIC_RUNTIME -static)

# The layer's extensions, and the system libraries the plug-in calls.
file(GLOB W32_WIN_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/win32/win/*.cpp)
add_library(tessel_w32_static STATIC ${W32_WIN_SOURCES})
target_include_directories(tessel_w32_static PUBLIC ${PROJECT_SOURCE_DIR}/src/win32)
target_link_libraries(tessel_w32_static PUBLIC setupapi advapi32 uuid PRIVATE tessel_warnings)

# The core: the POSIX files whose twins are in src/core/win/ are left out.
# Shared code that locks and maps object files finds the few POSIX names it
# uses in src/core/win/posix/.
set(CORE_POSIX_ONLY config_posix libraries plugins process runtime_dir shared_memory)
file(GLOB CORE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/core/*.cpp)
foreach(name IN LISTS CORE_POSIX_ONLY)
  list(REMOVE_ITEM CORE_SOURCES ${PROJECT_SOURCE_DIR}/src/core/${name}.cpp)
endforeach()
file(GLOB CORE_WIN_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/core/win/*.cpp)
add_library(tessel_core STATIC ${CORE_SOURCES} ${CORE_WIN_SOURCES})
target_include_directories(tessel_core PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src/core
                           PRIVATE ${PROJECT_SOURCE_DIR}/src/common ${PROJECT_SOURCE_DIR}/src/core/win)
target_include_directories(tessel_core SYSTEM PRIVATE ${PROJECT_SOURCE_DIR}/src/core/win/posix)
target_link_libraries(tessel_core PUBLIC Threads::Threads PRIVATE tessel_warnings tessel_identity)

# Exactly the names visa.def lists, undecorated also where the 32-bit
# calling convention decorates them (viOpen@16).
add_library(visa SHARED $<TARGET_OBJECTS:tessel_core> ${PROJECT_SOURCE_DIR}/src/core/win/visa.def)
target_include_directories(visa PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
target_link_libraries(visa PRIVATE Threads::Threads)
target_link_options(visa PRIVATE ${TESSEL_STATIC_RUNTIME} -Wl,--enable-stdcall-fixup)
set_target_properties(visa PROPERTIES OUTPUT_NAME ${TESSEL_VISA_NAME} PREFIX "" IMPORT_PREFIX ""
                                      IMPORT_SUFFIX ".lib")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  find_program(TESSEL_DLLTOOL ${TESSEL_MINGW_TRIPLE}-dlltool REQUIRED)
  add_custom_command(TARGET visa POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDLLTOOL=${TESSEL_DLLTOOL}
            -DCORE=$<TARGET_FILE:tessel_core> -DDEF=${PROJECT_SOURCE_DIR}/src/core/win/visa.def
            -DDLL=$<TARGET_FILE:visa> -DOUT=$<TARGET_LINKER_FILE:visa>
            -DWORK=${CMAKE_CURRENT_BINARY_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/ImportLibrary32.cmake
    VERBATIM)
endif()

# The serial plug-in, found by the core in tessel\ beside its DLL.
file(GLOB_RECURSE ASRL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/asrl/*.cpp)
list(FILTER ASRL_SOURCES EXCLUDE REGEX "/frame/(win/)?module_entry\\.cpp$")
add_library(tessel_asrl STATIC ${ASRL_SOURCES})
target_include_directories(tessel_asrl PUBLIC ${PROJECT_SOURCE_DIR}/src/asrl ${PROJECT_SOURCE_DIR}/src/core ${PROJECT_SOURCE_DIR}/src/common
                                              ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src/win32)
target_link_libraries(tessel_asrl PUBLIC tessel_w32_static PRIVATE tessel_warnings tessel_identity)

add_library(tessel_asrl_module MODULE ${PROJECT_SOURCE_DIR}/src/asrl/frame/win/module_entry.cpp
                                      ${PROJECT_SOURCE_DIR}/src/asrl/frame/win/asrl.def)
target_link_libraries(tessel_asrl_module PRIVATE tessel_asrl tessel_w32_static visa tessel_warnings)
# The module exports nothing (asrl.def), not even what the libraries it
# links ask to export (libuuid's GUIDs).
target_link_options(tessel_asrl_module PRIVATE ${TESSEL_STATIC_RUNTIME} -Wl,--exclude-libs,ALL)
set_target_properties(tessel_asrl_module PROPERTIES
  OUTPUT_NAME asrl PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/tessel)

if(TESSEL_TESTS)
  add_subdirectory(tests/windows)
endif()

install(TARGETS visa RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
                     ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS tessel_asrl_module LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}/tessel)
install(FILES include/visa.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
