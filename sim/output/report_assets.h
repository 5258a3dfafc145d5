// The HTML report's page template, style and script (sim/output/report/), built into the
// program by cmake/embed_text_files.cmake.
#pragma once

#include <string_view>

namespace kavrel::output::report_assets {

extern const std::string_view kPage;    // report.html, with {{title}} {{style}} {{data}} {{script}}
extern const std::string_view kStyle;   // report.css
extern const std::string_view kScript;  // report.js

}  // namespace kavrel::output::report_assets
