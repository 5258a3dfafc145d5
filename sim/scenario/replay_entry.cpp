// An "inject" entry with "replay": a recorded log sent as frames from outside the
// simulation. The whole log is read here once, before anything runs, so that a malformed
// record stops the run with its file and line while nothing has been written yet; the
// runner reads it a second time as it plays. Both passes stream: memory does not grow
// with the log.
#include <algorithm>
#include <charconv>
#include <limits>
#include <map>

#include "sim/core/input_error.h"
#include "sim/core/start_time.h"
#include "sim/core/units.h"
#include "sim/scenario/log_replay.h"
#include "sim/scenario/scenario_sections.h"

namespace kavrel::scenario {

namespace {

using replay::LoggedFrame;

// A decimal or 0x-hexadecimal identifier of at most 29 bits.
std::optional<std::uint32_t> ParseId(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        value > 0x1FFFFFFF) {
        return std::nullopt;
    }
    return value;
}

std::vector<IdRange> ReadIds(const YamlFields& fields, const YAML::Node& node,
                             const std::string& path) {
    std::vector<IdRange> ids;
    fields.ForEach(node, path, [&](const YAML::Node& item, const std::string& itemPath) {
        const std::string text = fields.Text(item, itemPath);
        const std::size_t dash = text.find('-');
        const std::optional<std::uint32_t> first = ParseId(text.substr(0, dash));
        const std::optional<std::uint32_t> last =
            dash == std::string::npos ? first : ParseId(text.substr(dash + 1));
        if (!first || !last) {
            fields.Fail(item, itemPath,
                        "expected an identifier (0x123) or a range (0x100-0x1FF) of at most 29 "
                        "bits, found '" +
                            text + "'");
        }
        if (*last < *first) {
            fields.Fail(item, itemPath, "range '" + text + "' ends before it begins");
        }
        ids.push_back(IdRange{*first, *last});
    });
    if (ids.empty()) {
        fields.Fail(node, path, "an empty list takes no identifier (leave ids out to take all)");
    }
    return ids;
}

std::string Position(const replay::FrameLogReader& reader, std::int64_t position) {
    if (reader.Format() == replay::LogFormat::Candump) {
        return reader.DisplayName() + ":" + std::to_string(position);
    }
    return reader.DisplayName() + ": record " + std::to_string(position);
}

std::string ListNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text.empty() ? std::string("none") : text;
}

// A kind of record the replay leaves out: how many, and the first.
struct Skipped {
    std::uint64_t count = 0;
    std::int64_t first = 0;
    void Add(std::int64_t position) { first = count++ == 0 ? position : first; }
};

// What one pass over the log found.
struct LogSurvey {
    std::uint64_t records = 0;
    std::vector<std::uint64_t> frames;      // data frames that ids takes, by interface
    std::vector<std::int64_t> firstFrame;   // position of the first of them, by interface
    std::vector<std::int64_t> firstTimeNs;  // and its recorded time
    Skipped remote, error, notCan, earlier;
};

LogSurvey Survey(replay::FrameLogReader& reader, LogReplay& replay) {
    LogSurvey survey;
    LoggedFrame frame;
    std::int64_t previous = std::numeric_limits<std::int64_t>::min();
    // Every interface maps to bus 0 for the survey, so that ReplayBusOf applies ids alone.
    while (reader.Next(frame)) {
        if (survey.records++ == 0) {
            replay.firstTimeNs = frame.timeNs;
        }
        if (frame.timeNs < previous) {
            survey.earlier.Add(frame.position);
        }
        previous = std::max(previous, frame.timeNs);
        const std::size_t interfaces = reader.Interfaces().size();
        survey.frames.resize(interfaces, 0);
        survey.firstFrame.resize(interfaces, 0);
        survey.firstTimeNs.resize(interfaces, 0);
        replay.interfaceBus.resize(interfaces, 0);
        switch (frame.kind) {
            case LoggedFrame::Kind::Remote:
                survey.remote.Add(frame.position);
                continue;
            case LoggedFrame::Kind::Error:
                survey.error.Add(frame.position);
                continue;
            case LoggedFrame::Kind::NotCan:
                survey.notCan.Add(frame.position);
                continue;
            case LoggedFrame::Kind::Data:
                break;
        }
        if (ReplayBusOf(replay, frame) < 0) {
            continue;
        }
        if (survey.frames[frame.interface]++ == 0) {
            survey.firstFrame[frame.interface] = frame.position;
            survey.firstTimeNs[frame.interface] = frame.timeNs;
        }
    }
    replay.interfaces = reader.Interfaces();
    return survey;
}

}  // namespace

void ReadReplay(const ReaderContext& context, MapFields& map) {
    const YamlFields& fields = context.fields;
    Scenario& scenario = context.scenario;
    LogReplay replay;
    replay.line = map.line();
    const YAML::Node pathNode = map.Require("replay");
    const std::string pathKey = map.PathOf("replay");
    const std::filesystem::path written = fields.Text(pathNode, pathKey);
    if (written.empty()) {
        fields.Fail(pathNode, pathKey, "empty log path");
    }
    const std::filesystem::path base = std::filesystem::path(fields.displayName()).parent_path();
    replay.path =
        (written.is_absolute() ? written : base / written).lexically_normal().generic_string();

    const YAML::Node atNode = map.Require("at");
    if (atNode.IsScalar() && atNode.Scalar() == "recorded") {
        replay.at.reset();
    } else {
        replay.at = context.TimeWithinRun(atNode, map.PathOf("at"));
    }
    if (std::optional<YAML::Node> ids = map.Get("ids")) {
        replay.ids = ReadIds(fields, *ids, map.PathOf("ids"));
    }
    std::optional<YAML::Node> interfaces = map.Get("interfaces");
    map.RejectUnknown();

    LogSurvey survey;
    std::unique_ptr<replay::FrameLogReader> reader;
    try {
        reader = replay::OpenFrameLogFile(replay.path);
        survey = Survey(*reader, replay);
    } catch (const InputError& error) {
        if (error.line() > 0) {
            throw;  // a line of a text log names its own file and line
        }
        fields.Fail(pathNode, pathKey, "log '" + replay.path + "': " + error.message());
    }

    // Interfaces to buses: as mapped; else by name, or all to the one bus there is.
    replay.interfaceBus.assign(replay.interfaces.size(), -1);
    if (interfaces) {
        MapFields mapping(fields, *interfaces, map.PathOf("interfaces"));
        for (const MapFields::Entry& entry : mapping.entries()) {
            const auto found =
                std::find(replay.interfaces.begin(), replay.interfaces.end(), entry.key);
            if (found == replay.interfaces.end()) {
                fields.Fail(entry.keyNode, mapping.PathOf(entry.key),
                            "the log has no interface '" + entry.key +
                                "' (it has: " + ListNames(replay.interfaces) + ")",
                            mapping.line());
            }
            replay.interfaceBus[static_cast<std::size_t>(found - replay.interfaces.begin())] =
                context.ResolveBus(entry.value, mapping.PathOf(entry.key), mapping.line());
        }
    } else {
        for (std::size_t i = 0; i < replay.interfaces.size(); ++i) {
            for (std::size_t b = 0; b < scenario.buses.size(); ++b) {
                if (scenario.buses[b].name == replay.interfaces[i]) {
                    replay.interfaceBus[i] = static_cast<int>(b);
                }
            }
            if (replay.interfaceBus[i] < 0 && scenario.buses.size() == 1) {
                replay.interfaceBus[i] = 0;
            }
            if (replay.interfaceBus[i] < 0) {
                fields.FailAtLine(replay.line, map.path(),
                                  "interface '" + replay.interfaces[i] +
                                      "' of the log names no bus; map it with interfaces: {" +
                                      replay.interfaces[i] + ": BUS}");
            }
        }
    }

    std::int64_t firstPosition = std::numeric_limits<std::int64_t>::max();
    std::int64_t firstTime = 0;
    for (std::size_t i = 0; i < replay.interfaces.size() && i < survey.frames.size(); ++i) {
        if (replay.interfaceBus[i] >= 0 && survey.frames[i] > 0) {
            replay.frames += survey.frames[i];
            if (survey.firstFrame[i] < firstPosition) {
                firstPosition = survey.firstFrame[i];
                firstTime = survey.firstTimeNs[i];
            }
        }
    }
    if (replay.frames == 0) {
        fields.FailAtLine(replay.line, map.path(),
                          "log '" + replay.path + "' replays nothing: none of its " +
                              std::to_string(survey.records) +
                              " records is a data frame of a replayed interface" +
                              (replay.ids.empty() ? "" : " with an identifier that ids takes"));
    }
    replay.firstReplayedNs = firstTime;
    replay.key = map.path();
    if (replay.at) {
        const TimeNs firstPlays = ReplayTime(replay, firstTime);
        if (firstPlays > scenario.end) {
            fields.FailAtLine(replay.line, map.path(),
                              "the first frame of log '" + replay.path + "' plays at " +
                                  sim::FormatDuration(firstPlays) + ", after the end " +
                                  sim::FormatDuration(scenario.end));
        }
    } else {
        // Against the default start time here; a run with another start time places its
        // replays again before it starts.
        PlaceRecordedReplay(scenario, replay, sim::kDefaultStartTimeNs);
    }

    const auto warn = [&](const Skipped& skipped, const std::string& what) {
        if (skipped.count > 0) {
            scenario.warnings.push_back(Position(*reader, skipped.first) + ": " +
                                        std::to_string(skipped.count) + " " + what);
        }
    };
    warn(survey.remote, "remote frames not replayed (the simulated bus carries data frames only)");
    warn(survey.error, "error frames not replayed (the simulated bus carries data frames only)");
    warn(survey.notCan, "packets of interfaces that do not carry SocketCAN frames not replayed");
    warn(survey.earlier,
         "records earlier than the record before them; each is sent right after that one");
    scenario.replays.push_back(std::move(replay));
}

}  // namespace kavrel::scenario
