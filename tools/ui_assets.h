// The browser console's page, built into the tool: the files of tools/ui.
#ifndef TESSEL_TOOLS_UI_ASSETS_H
#define TESSEL_TOOLS_UI_ASSETS_H

#include <span>
#include <string_view>

namespace tool {

struct UiAsset {
  std::string_view path;  // "/" for the page, "/ui.js" for the others
  std::string_view type;  // its Content-Type
  std::string_view body;
};

std::span<const UiAsset> UiAssets();

}  // namespace tool

#endif  // TESSEL_TOOLS_UI_ASSETS_H
