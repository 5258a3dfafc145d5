#include "sim/campaign/campaign_results.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "sim/campaign/run_directory.h"

namespace kavrel::campaign {

namespace fs = std::filesystem;

std::string ManifestFileName(const std::optional<Shard>& shard) {
    if (!shard) {
        return "campaign.json";
    }
    return "campaign-shard-" + std::to_string(shard->index) + "-of-" +
           std::to_string(shard->count) + ".json";
}

bool IsManifestFileName(const std::string& name) {
    return name == "campaign.json" || (name.rfind("campaign-shard-", 0) == 0 && name.size() > 5 &&
                                       name.compare(name.size() - 5, 5, ".json") == 0);
}

std::string ManifestToJson(const CampaignManifest& manifest) {
    const nlohmann::json json = {{"scenarios", manifest.scenarios},
                                 {"planned", manifest.planned},
                                 {"shard", manifest.shard},
                                 {"plan_key", manifest.planKey},
                                 {"tool", manifest.tool}};
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

CampaignManifest ManifestFromJson(const std::string& text) {
    try {
        const nlohmann::json json = nlohmann::json::parse(text);
        CampaignManifest manifest;
        manifest.scenarios = json.at("scenarios").get<std::vector<std::string>>();
        manifest.planned = json.at("planned").get<std::uint64_t>();
        manifest.shard = json.at("shard").get<std::string>();
        manifest.planKey = json.at("plan_key").get<std::string>();
        manifest.tool = json.at("tool").get<std::string>();
        return manifest;
    } catch (const nlohmann::json::exception& error) {
        throw std::runtime_error(std::string("not a campaign file: ") + error.what());
    }
}

std::string ReadFileWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::uint64_t FileFingerprint(const fs::path& file) {
    return Fingerprint(ReadFileWhole(file));
}

std::string ContentKey(std::uint64_t fileFingerprint, const std::string& runName,
                       const std::string& tool) {
    const std::uint64_t key = Fingerprint(tool, Fingerprint(runName + '\n', fileFingerprint));
    return HexOf(key);
}

std::string PlanKey(const CampaignPlan& plan, const std::vector<std::uint64_t>& fingerprints,
                    const std::string& tool) {
    std::uint64_t key = Fingerprint(tool);
    for (std::size_t f = 0; f < plan.Files().size(); ++f) {
        const FilePlan& file = plan.Files()[f];
        key = Fingerprint(file.Stem() + '\n' + std::to_string(file.Count()) + '\n' +
                              HexOf(fingerprints[f]) + '\n',
                          key);
    }
    return HexOf(key);
}

void WriteFileWhole(const fs::path& path, const std::string& text) {
    const fs::path temporary = path.string() + ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw std::runtime_error("cannot write " + path.string());
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        fs::remove(temporary, ec);
        throw std::runtime_error("cannot write " + path.string() + ": " + ec.message());
    }
}

std::optional<RunOutcome> ReadRunResult(const fs::path& runDir) {
    std::error_code ec;
    const fs::path file = runDir / kRunResultFile;
    if (!fs::is_regular_file(file, ec)) {
        return std::nullopt;
    }
    try {
        return OutcomeFromJson(ReadFileWhole(file));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace kavrel::campaign
