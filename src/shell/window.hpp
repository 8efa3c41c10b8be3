#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace launcher::inline shell {

enum class PageLoadEvent { started, finished };

// Called before the web view navigates, with the target address; true lets
// the navigation go on, false cancels it.
using NavigationHandler = std::function<bool(std::string_view url)>;
using PageLoadHandler = std::function<void(PageLoadEvent)>;

struct WindowOptions {
  std::string label;
  std::string page;  // the embedded page file the window shows
  std::string title;
  int width = 0;  // logical pixels
  int height = 0;
  bool centered = true;
  bool resizable = true;
  bool maximizable = true;
  bool decorations = true;
  bool transparent = false;
  bool visible = true;
  NavigationHandler on_navigation;
  PageLoadHandler on_page_load;
};

}  // namespace launcher::inline shell
