// The panel's page (sim/panel/page/), built into the program by
// cmake/embed_text_files.cmake.
#pragma once

#include <string>
#include <string_view>

namespace kavrel::panel {

namespace panel_assets {
extern const std::string_view kPage;    // panel.html, with {{style}} and {{script}}
extern const std::string_view kStyle;   // panel.css
extern const std::string_view kScript;  // panel.js
// The overview of many nodes, the report's own (sim/output/report/state_overview.js).
extern const std::string_view kStateOverview;
}  // namespace panel_assets

// The page with its style and script in place.
std::string PanelPage();

}  // namespace kavrel::panel
