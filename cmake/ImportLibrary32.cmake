# The import library of the 32-bit DLL.  The DLL exports undecorated names
# (visa.def), but a 32-bit program compiled with visa.h calls __stdcall
# functions by their decorated names (_viOpen@20): its import library maps
# each decorated name to the undecorated export, as dlltool's --kill-at does
# with a .def of decorated names, read here from the core's objects.
#   cmake -DNM=... -DDLLTOOL=... -DCORE=libtessel_core.a -DDEF=visa.def
#         -DDLL=visa32.dll -DOUT=visa32.lib -DWORK=dir -P ImportLibrary32.cmake
file(STRINGS ${DEF} exports REGEX "^  [A-Za-z_]")
list(TRANSFORM exports STRIP)
execute_process(COMMAND ${NM} -g --defined-only ${CORE} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
set(decorated "EXPORTS\n")
foreach(name IN LISTS exports)
  if(symbols MATCHES " T _${name}(@[0-9]+)?\n")
    string(APPEND decorated "  ${name}${CMAKE_MATCH_1}\n")
  else()
    message(FATAL_ERROR "${CORE} does not define ${name}")
  endif()
endforeach()
file(WRITE ${WORK}/decorated.def "${decorated}")
get_filename_component(dllName ${DLL} NAME)
execute_process(COMMAND ${DLLTOOL} --kill-at -d ${WORK}/decorated.def -D ${dllName} -l ${OUT}
                COMMAND_ERROR_IS_FATAL ANY)
