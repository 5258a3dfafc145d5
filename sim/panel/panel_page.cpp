#include <string>

#include "sim/output/nm_palette.h"
#include "sim/panel/panel_assets.h"

namespace kavrel::panel {

namespace {

void ReplaceOnce(std::string& text, std::string_view mark, std::string_view with) {
    const std::size_t at = text.find(mark);
    if (at != std::string::npos) {
        text.replace(at, mark.size(), with);
    }
}

}  // namespace

std::string PanelPage() {
    std::string page(panel_assets::kPage);
    ReplaceOnce(page, "{{style}}",
                output::PaletteCss() + output::MarkCss() + std::string(panel_assets::kStyle));
    ReplaceOnce(page, "{{script}}",
                std::string(panel_assets::kStateOverview) + std::string(panel_assets::kScript));
    return page;
}

}  // namespace kavrel::panel
