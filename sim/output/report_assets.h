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
// report_problems.js: the list of the run's problems, added only for a run that had any.
extern const std::string_view kProblemScript;
// The overview of many nodes and the time-awake tables, after the timeline's script:
// state_overview.js (shared with the live panel) and report_overview.js, and their style.
extern const std::string_view kOverviewStyle;   // report_overview.css
extern const std::string_view kStateOverview;   // state_overview.js
extern const std::string_view kOverviewScript;  // report_overview.js

}  // namespace kavrel::output::report_assets
