// SPDX-License-Identifier: MIT
#include "report.hpp"

#include "host/services/output_file.hpp"
#include "host/services/printable_text.hpp"

#include <nlohmann/json.hpp>


namespace {

// Goes up when a field of the JSON report changes meaning or disappears.
constexpr int kValidateSchemaVersion = 1;

// A note or a warning still counts as a pass. The Fail case relies on the order of the Status
// enum: a value placed after Fail counts as failed without a change here.
bool counts(Status status, Status as) {
    switch (as) {
    case Status::Pass: return status == Status::Pass || status == Status::Note || status == Status::Warn;
    case Status::Fail: return status >= Status::Fail;
    default: return status == as;
    }
}

// Shared by the console and the JUnit report. The suffixes have a fixed order, so a waived finding
// with moreLikeThis at 3 ends in "(waived: reason) (and 3 more like this)". The finished line
// passes through printableText once, which covers the rule, the text and the waiver together.
std::string findingLine(const Finding& finding) {
    std::string line = std::string(statusName(finding.status)) + " [" + finding.rule + "] " + finding.text;
    if (!finding.waiver.empty()) line += " (waived: " + finding.waiver + ")";
    if (finding.moreLikeThis > 0) line += " (and " + std::to_string(finding.moreLikeThis) + " more like this)";
    return printableText(line);
}

// Works in a single pass over the input, so the ampersands it inserts are not escaped again: "a<b"
// becomes "a&lt;b". The single quote is left as it is, so attributes built from the result must
// stand in double quotes, as they do below.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            // XML 1.0 forbids most control characters even in escaped form, so they become spaces.
            // The cast matters where char is signed: bytes of a multi-byte UTF-8 character would
            // be negative, compare below 0x20 and be blanked.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') out += ' ';
            else out += c;
        }
    }
    return out;
}

// Gives "rule in check: reason", or "rule: reason" when inCheck is empty.
std::string waiverText(const Waiver& waiver) {
    return printableText(waiver.rule + (waiver.inCheck.empty() ? "" : " in " + waiver.inCheck) + ": " + waiver.reason);
}

// The two sources that name a file return from the switch. None falls out of it to the last line,
// which also names a configuration that was found but left out.
std::string configText(const std::string& library, const ValidateConfig& config) {
    switch (config.source) {
    case ConfigSource::BesideLibrary: return config.path + ", found beside " + library;
    case ConfigSource::Option: return config.path + ", given with --config, for " + library;
    case ConfigSource::None: break;
    }
    return "none for " + library + (config.ignored.empty() ? "" : ": --no-config leaves out " + config.ignored);
}

// These words are values of the "source" field in the JSON report, so renaming one changes the
// report for its readers.
const char* sourceName(ConfigSource source) {
    switch (source) {
    case ConfigSource::BesideLibrary: return "beside-library";
    case ConfigSource::Option: return "option";
    case ConfigSource::None: break;
    }
    return "none";
}

// Turns a CommandFailure into false and a message; other exceptions pass through. The error string
// is left untouched on success.
bool writeReport(const std::string& path, const std::string& content, std::string& error) {
    try {
        OutputFile file(path);
        file.write(content);
        // Kept inside the try block, so that a failure while completing the file is reported like
        // a failed write.
        file.finish();
        return true;
    } catch (const CommandFailure& failure) {
        // The comma expression stores the message first and then yields false as the return value.
        return error = failure.what(), false;
    }
}

} // namespace

// The crashed flag is set in addition to the counters, not in place of them. A library that has an
// error but no results adds nothing to the totals.
Tally tally(const RunReport& report) {
    Tally total;
    for (const LibraryReport& library : report.libraries) {
        for (const CheckResult& result : library.results) {
            if (counts(result.status, Status::Pass)) ++total.passed;
            if (counts(result.status, Status::Fail)) ++total.failed;
            if (result.status == Status::Skip) ++total.skipped;
            if (result.status == Status::Crash || result.status == Status::Timeout) total.crashed = true;
        }
    }
    return total;
}

void printHeader(std::FILE* out, const RunReport& report) {
    // The cast matches the seed to %llu, because the type behind a 64-bit integer differs between
    // platforms.
    std::fprintf(out, "validate: level %s, seed %llu\n", levelName(report.level),
                 static_cast<unsigned long long>(report.seed));
    for (const auto& [library, config] : report.configs) {
        std::fprintf(out, "validate: config %s\n", printableText(configText(library, config)).c_str());
        for (const Waiver& waiver : config.waivers) std::fprintf(out, "validate: waiver %s\n", waiverText(waiver).c_str());
    }
}

void printResult(std::FILE* out, const CheckResult& result) {
    // The widths are minimums: a longer status or id is printed whole and pushes the rest of its
    // line to the right.
    std::fprintf(out, "%-7s %-32s %7.2f s\n", statusName(result.status), result.id.c_str(), result.seconds);
    for (const Finding& finding : result.findings) std::fprintf(out, "        %s\n", findingLine(finding).c_str());
    // Flushed after each result, so that it is visible even if a later check hangs or the process
    // ends abruptly.
    std::fflush(out);
}

void printSummary(std::FILE* out, const RunReport& report) {
    const Tally total = tally(report);
    std::fprintf(out, "validate: %d passed, %d failed, %d skipped\n", total.passed, total.failed, total.skipped);
}

bool writeJsonReport(const std::string& path, const RunReport& report, std::string& error) {
    nlohmann::ordered_json root; // in this order: the schema version, then the configs before the results
    root["schemaVersion"] = kValidateSchemaVersion;
    root["configs"] = nlohmann::ordered_json::array();
    for (const auto& [library, config] : report.configs) {
        nlohmann::ordered_json entry = {{"library", printableText(library)}, {"source", sourceName(config.source)}};
        entry["path"] = config.path.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(printableText(config.path));
        if (!config.ignored.empty()) entry["ignored"] = printableText(config.ignored);
        entry["waivers"] = nlohmann::ordered_json::array();
        for (const Waiver& waiver : config.waivers) {
            entry["waivers"].push_back({{"rule", printableText(waiver.rule)},
                                        {"in", printableText(waiver.inCheck)},
                                        {"reason", printableText(waiver.reason)}});
        }
        root["configs"].push_back(entry);
    }
    root["level"] = levelName(report.level);
    root["seed"] = report.seed;
    root["libraries"] = nlohmann::ordered_json::array();
    for (const LibraryReport& library : report.libraries) {
        nlohmann::json checks = nlohmann::json::array();
        for (const CheckResult& result : library.results) {
            nlohmann::json findings = nlohmann::json::array();
            for (const Finding& finding : result.findings) {
                nlohmann::json entry = {{"status", statusName(finding.status)}, {"rule", printableText(finding.rule)},
                                        {"text", printableText(finding.text)}};
                if (!finding.waiver.empty()) entry["waiver"] = printableText(finding.waiver);
                if (finding.moreLikeThis > 0) entry["moreLikeThis"] = finding.moreLikeThis;
                if (!finding.site.empty()) entry["site"] = printableText(finding.site);
                findings.push_back(entry);
            }
            nlohmann::json check = {{"id", result.id}, {"status", statusName(result.status)},
                                    {"seconds", result.seconds}, {"findings", findings}};
            if (result.seed) check["seed"] = *result.seed;
            checks.push_back(check);
        }
        nlohmann::json entry = {{"path", printableText(library.path)}, {"checks", checks}};
        if (!library.error.empty()) entry["error"] = printableText(library.error);
        root["libraries"].push_back(nlohmann::ordered_json(entry));
    }
    const Tally total = tally(report);
    root["summary"] = {{"passed", total.passed}, {"failed", total.failed}, {"skipped", total.skipped}};
    return writeReport(path, root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", error);
}

// Builds the document as one string, with a testsuite for each library and a testcase for each
// check, and writes it only at the end.
bool writeJunitReport(const std::string& path, const RunReport& report, std::string& error) {
    const Tally total = tally(report);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"nqhost validate\" tests=\"" +
                      std::to_string(total.passed + total.failed + total.skipped) + "\" failures=\"" +
                      std::to_string(total.failed) + "\" skipped=\"" + std::to_string(total.skipped) + "\">\n";
    for (const LibraryReport& library : report.libraries) {
        int failures = 0, errors = 0, skipped = 0;
        double seconds = 0.0;
        for (const CheckResult& result : library.results) {
            // Each comparison adds 0 or 1. Crashes, timeouts and errors go to the suite's errors
            // and not its failures, so a suite with one Fail and one Crash shows failures 1 and
            // errors 1. The figure on the root element is the tally's failed count instead, which
            // takes in each status from Fail upward.
            failures += result.status == Status::Fail;
            errors += result.status == Status::Crash || result.status == Status::Timeout || result.status == Status::Error;
            skipped += result.status == Status::Skip;
            seconds += result.seconds;
        }
        xml += "  <testsuite name=\"" + xmlEscaped(printableText(library.path)) + "\" tests=\"" + std::to_string(library.results.size()) +
               "\" failures=\"" + std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" +
               std::to_string(skipped) + "\" time=\"" + std::to_string(seconds) + "\">\n    <properties>\n";
        // The config pointer may be null; the suite then carries only the level and seed
        // properties.
        if (library.config != nullptr) {
            xml += "      <property name=\"config\" value=\"" + xmlEscaped(printableText(configText(library.path, *library.config))) + "\"/>\n";
            for (const Waiver& waiver : library.config->waivers) {
                xml += "      <property name=\"waiver\" value=\"" + xmlEscaped(waiverText(waiver)) + "\"/>\n";
            }
        }
        xml += "      <property name=\"level\" value=\"" + std::string(levelName(report.level)) + "\"/>\n";
        xml += "      <property name=\"seed\" value=\"" + std::to_string(report.seed) + "\"/>\n";
        xml += "    </properties>\n";
        for (const CheckResult& result : library.results) {
            // The group is the part of the id before the first dot, so "audio.silence" would go
            // under "validate.audio". Without a dot, find returns npos and substr keeps the whole
            // id.
            const std::string group = result.id.substr(0, result.id.find('.'));
            std::string details;
            for (const Finding& finding : result.findings) details += findingLine(finding) + "\n";
            // The message attribute takes just the text of the first finding, without rule or
            // waiver, and is empty when there are no findings. The full lines go into the
            // element's body.
            const std::string first = result.findings.empty() ? "" : printableText(result.findings.front().text);
            xml += "    <testcase classname=\"validate." + xmlEscaped(group) + "\" name=\"" + xmlEscaped(result.id) +
                   "\" time=\"" + std::to_string(result.seconds) + "\">";
            // At most one child element is written, and its kind matches the counters above, so a
            // status moved between branches must move there too.
            if (result.status == Status::Fail) {
                xml += "<failure message=\"" + xmlEscaped(first) + "\">" + xmlEscaped(details) + "</failure>";
            } else if (result.status == Status::Crash || result.status == Status::Timeout || result.status == Status::Error) {
                xml += "<error type=\"" + std::string(statusName(result.status)) + "\" message=\"" + xmlEscaped(first) +
                       "\">" + xmlEscaped(details) + "</error>";
            } else if (result.status == Status::Skip) {
                // A skipped check keeps only its first finding, as the reason; the details are not
                // written.
                xml += "<skipped message=\"" + xmlEscaped(first) + "\"/>";
            } else if (!details.empty()) {
                // Reached by the remaining statuses, so notes and warnings of a check that did not
                // fail still show up in the report.
                xml += "<system-out>" + xmlEscaped(details) + "</system-out>";
            }
            xml += "</testcase>\n";
        }
        xml += "  </testsuite>\n";
    }
    xml += "</testsuites>\n";
    return writeReport(path, xml, error);
}
