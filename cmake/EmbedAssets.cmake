# Run as a script (cmake -P): writes OUTPUT, a C++ file whose UiAssets()
# holds each of the files ASSETS (a ;-list) with its type.  index.html is the
# page at "/", each other file is "/NAME".
set(arrays "")
set(entries "")
set(index 0)
foreach(asset IN LISTS ASSETS)
  get_filename_component(name ${asset} NAME)
  get_filename_component(extension ${asset} LAST_EXT)
  if(extension STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(extension STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(extension STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  else()
    message(FATAL_ERROR "no type known for ${asset}")
  endif()
  set(path "/${name}")
  if(name STREQUAL "index.html")
    set(path "/")
  endif()
  file(READ ${asset} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kAsset${index}[] = {${bytes}};\n")
  string(APPEND entries
         "      {\"${path}\", \"${type}\", {reinterpret_cast<const char*>(kAsset${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.new
"// Made by EmbedAssets.cmake from the files of tools/ui.
#include \"ui_assets.h\"

namespace tool {

namespace {

${arrays}
}  // namespace

std::span<const UiAsset> UiAssets() {
  static const UiAsset assets[] = {
${entries}  };
  return assets;
}

}  // namespace tool
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
