// SPDX-License-Identifier: MIT
// One validator check: a stable id in a group, the level that first runs it, and the
// context it reports through. Findings carry the rule that produced them: the
// check's own id, or the id of an environment rule watched in every entry call.
#pragma once

#include "validate_config.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <optional>
#include <string>
#include <vector>

class ModuleLibrary;

enum class Level : int32_t { Quick, Standard, Strict };
// In rising severity; a check's status is its most severe finding. Error stands for
// a library that could not be validated at all (it does not load or describe no module).
enum class Status : int32_t { Pass, Note, Warn, Skip, Fail, Timeout, Crash, Error };

const char* levelName(Level level);
bool parseLevel(const std::string& text, Level& level);
const char* statusName(Status status);

struct Finding {
    Status status = Status::Note;
    std::string rule; // check id or environment rule id
    std::string text;
    std::string waiver; // reason, when a waiver turned a failure into a note
    int moreLikeThis = 0; // findings of the same rule and status after this one, left out of the report
    std::string site;     // for the real-time rules: the module code that made the call
};

struct CheckResult {
    std::string id;
    Status status = Status::Pass;
    std::vector<Finding> findings;
    std::optional<uint64_t> seed; // the check's own seed; none for a library that could not be validated
    double seconds = 0.0;
};

// Ends a check early once it cannot go on (the finding is already recorded).
struct CheckAbort {};

class CheckContext {
public:
    CheckContext(std::string checkId, std::string libraryPath, Level level, uint64_t seed,
                 const ValidateConfig& config);
    ~CheckContext();

    const std::string& id() const { return checkId; }
    const std::string& libraryPath() const { return path; }
    const ModuleLibrary& library(); // loaded on first use; a load failure aborts the check
    Level level() const { return runLevel; }
    uint64_t seed() const { return checkSeed; }
    std::mt19937_64& random() { return generator; }
    const ValidateConfig& config() const { return settings; }

    // Where the check is now (pin, rate, block size, ...), appended to every finding.
    void setWhere(std::string where) { location = std::move(where); }
    const std::string& where() const { return location; }
    // " at WHERE" once the check has said where it is, nothing before: for texts that
    // end in a place.
    std::string at() const { return location.empty() ? std::string() : " at " + location; }
    // at(), then the check's seed.
    std::string atWithSeed() const { return at() + ", seed " + std::to_string(checkSeed); }

    void fail(const std::string& text) { report(Status::Fail, checkId, text); }
    void warn(const std::string& text) { report(Status::Warn, checkId, text); }
    void note(const std::string& text) { report(Status::Note, checkId, text); }
    void skip(const std::string& reason) { report(Status::Skip, checkId, reason); }
    [[noreturn]] void abort(const std::string& text) {
        fail(text);
        throw CheckAbort{};
    }
    void report(Status status, const std::string& rule, const std::string& text, const std::string& site = {});
    bool failed() const { return worst >= Status::Fail; }

    // Off while the check drives an instance made without a host callback, which
    // cannot announce its process-function changes.
    bool expectAnnouncements = true;

    CheckResult result() const;

private:
    std::string checkId;
    std::string path;
    Level runLevel;
    uint64_t checkSeed;
    std::mt19937_64 generator;
    const ValidateConfig& settings;
    std::unique_ptr<ModuleLibrary> loaded;
    std::string location;
    std::vector<Finding> findings;
    std::map<std::string, int> perRule; // findings per rule and status, to keep reports short
    Status worst = Status::Pass;
};

struct CheckInfo {
    std::string_view id;
    Level level;
    std::string_view description;
    void (*run)(CheckContext& context);
};

// Every check, in report order.
std::span<const CheckInfo> allChecks();
std::vector<const CheckInfo*> checksAtLevel(Level level);
const CheckInfo* findCheck(std::string_view id);

// The seed of one check, derived from the run seed and its id, so that
// `--only ID --seed N` repeats exactly what the full run did for ID.
uint64_t checkSeed(uint64_t runSeed, std::string_view id);
