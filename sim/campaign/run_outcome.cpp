#include "sim/campaign/run_outcome.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace kavrel::campaign {

std::string OutcomeToJson(const RunOutcome& outcome) {
    nlohmann::json checks = nlohmann::json::array();
    for (const runner::ExpectationResult& check : outcome.checks) {
        checks.push_back({{"description", check.description},
                          {"line", check.line},
                          {"outcome", runner::OutcomeText(check.outcome)},
                          {"detail", check.detail}});
    }
    nlohmann::json json = {
        {"name", outcome.name},       {"file", outcome.file}, {"exit_code", outcome.exitCode},
        {"seconds", outcome.seconds}, {"checks", checks},     {"problems", outcome.problems},
        {"error", outcome.error}};
    if (outcome.index >= 0) {
        json["index"] = outcome.index;
        json["key"] = outcome.key;
    }
    // Replacement characters instead of an exception for odd bytes in a message.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

RunOutcome OutcomeFromJson(const std::string& text) {
    try {
        const nlohmann::json json = nlohmann::json::parse(text);
        RunOutcome outcome;
        outcome.name = json.at("name").get<std::string>();
        outcome.file = json.at("file").get<std::string>();
        outcome.exitCode = json.at("exit_code").get<int>();
        outcome.seconds = json.at("seconds").get<double>();
        for (const nlohmann::json& check : json.at("checks")) {
            runner::ExpectationResult result;
            result.description = check.at("description").get<std::string>();
            result.line = check.at("line").get<int>();
            const std::string kind = check.at("outcome").get<std::string>();
            result.outcome = kind == "passed"    ? runner::Outcome::Passed
                             : kind == "skipped" ? runner::Outcome::Skipped
                                                 : runner::Outcome::Failed;
            result.detail = check.at("detail").get<std::string>();
            outcome.checks.push_back(std::move(result));
        }
        outcome.problems = json.at("problems").get<std::vector<std::string>>();
        outcome.error = json.at("error").get<std::string>();
        if (json.contains("index")) {
            outcome.index = json.at("index").get<std::int64_t>();
            outcome.key = json.at("key").get<std::string>();
        }
        return outcome;
    } catch (const nlohmann::json::exception& error) {
        throw std::runtime_error(std::string("unreadable run result: ") + error.what());
    }
}

}  // namespace kavrel::campaign
