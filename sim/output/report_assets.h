// The HTML report's page template, style and script (sim/output/report/), built into the
// program by cmake/embed_text_files.cmake.
#pragma once

#include <string_view>

namespace kavrel::output::report_assets {

extern const std::string_view kPage;    // report.html, with {{title}} {{style}} {{data}} {{script}}
extern const std::string_view kStyle;   // report.css
extern const std::string_view kScript;  // report.js
// report_faults.js: the fault layer, added after report.js only for a run with faults.
extern const std::string_view kFaultScript;

}  // namespace kavrel::output::report_assets
