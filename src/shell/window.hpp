#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
  // Authorities (PEM) that the web view trusts beside the system's roots,
  // for the https addresses in `trusted_origins` only: a build for a server
  // with an authority of its own names it here. Empty: the system's alone.
  std::string extra_authorities;
  std::vector<std::string> trusted_origins;
};

}  // namespace launcher::inline shell
