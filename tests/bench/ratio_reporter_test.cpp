// SPDX-License-Identifier: MIT
// What the reporter takes from the runs Google Benchmark hands it: every row's
// figure is the median of its repetitions in ns per sample, whatever the time unit;
// aggregates other than the median, and failed runs, never move it.
#include "bench/ratio_reporter.hpp"
#include "bench/row_counters.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

using BenchRun = benchmark::BenchmarkReporter::Run;

// Hand-written figures are turned into Google Benchmark runs, fed to a RatioReporter, and the
// figure it keeps under each row name is compared with a value worked out by hand. RunFigures
// describes one repetition or aggregate and makeRun converts it; the table test goes through
// kRows, while the other two build their runs in place. Reporter output goes to a string stream in
// each test, and find is called only after ReportRuns.
struct RunFigures {
    const char* aggregate; // "" for one repetition
    double totalTime;      // in `unit`, over all iterations
    int64_t iterations;
    benchmark::TimeUnit unit;
    // Samples per iteration: 2048 ns over one iteration of 1024 samples is 2 ns per sample.
    double samples;
    bool failed = false;
    double nsPerCycle = 0.0; // the cycle time measured after the repetition; 0 for none
};

BenchRun makeRun(const std::string& name, const RunFigures& figures) {
    BenchRun run;
    run.run_name.function_name = name;
    run.run_type = figures.aggregate[0] == '\0' ? BenchRun::RT_Iteration : BenchRun::RT_Aggregate;
    run.aggregate_name = figures.aggregate;
    run.iterations = figures.iterations;
    run.time_unit = figures.unit;
    // The accumulated time is held in seconds and the multiplier is units per second, so 2048 ns
    // becomes 2048 / 1e9 = 2.048e-6.
    run.real_accumulated_time = figures.totalTime / benchmark::GetTimeUnitMultiplier(figures.unit);
    // Both clocks get the same value, so the expected figures hold whichever one is read.
    run.cpu_accumulated_time = run.real_accumulated_time;
    run.error_occurred = figures.failed;
    run.counters[kSamplesCounter] = figures.samples;
    // The counter is left out, not set to zero, when no cycle time was measured; that is how a run
    // without cycles looks to the reporter.
    if (figures.nsPerCycle > 0.0) run.counters[kNsPerCycleCounter] = figures.nsPerCycle;
    return run;
}

struct RowCase {
    const char* what;
    std::vector<RunFigures> runs;
    double nsPerSample;
    // Highest minus lowest repetition, over the median: for 1, 3 and 9 ns that is 8 / 3, or 266.67
    // percent.
    double spreadPercent;
    // True in the one row whose runs have a single sample per iteration.
    bool perCall;
    double cyclesPerSample = 0.0;
};

// For the median of three, 1.0e-3 ms is 1000 ns, over 1000 iterations of one sample 1 ns. In the
// first cycles row, 2.0 / 0.2, 3.0 / 0.3 and 2.2 / 0.2 give 10, 10 and 11 cycles, median 10, while
// the times have their median at 2.2 ns.
const RowCase kRows[] = {
    {"one repetition", {{"", 2048.0, 1, benchmark::kNanosecond, 1024}}, 2.0, 0.0, false},
    {"the median of three, not their mean",
     {{"", 1.0e-3, 1000, benchmark::kMillisecond, 1},
      {"", 3.0e-3, 1000, benchmark::kMillisecond, 1},
      {"", 9.0e-3, 1000, benchmark::kMillisecond, 1}},
     3.0, 266.66666666666669, true},
    {"the middle two of four",
     {{"", 4.0, 1, benchmark::kMicrosecond, 1000},
      {"", 5.0, 1, benchmark::kMicrosecond, 1000},
      {"", 6.0, 1, benchmark::kMicrosecond, 1000},
      {"", 100.0, 1, benchmark::kMicrosecond, 1000}},
     5.5, 1745.4545454545455, false},
    {"mean and cv aggregates left out",
     {{"", 1000.0, 10, benchmark::kNanosecond, 100},
      {"mean", 90000.0, 10, benchmark::kNanosecond, 100},
      {"cv", 0.5, 1, benchmark::kNanosecond, 100}},
     1.0, 0.0, false},
    {"the median aggregate alone, as with aggregates only",
     {{"median", 8.0, 2, benchmark::kSecond, 2e9}, {"stddev", 1.0, 2, benchmark::kSecond, 2e9}},
     2.0, 0.0, false},
    {"a failed repetition left out",
     {{"", 300.0, 1, benchmark::kNanosecond, 100}, {"", 0.0, 1, benchmark::kNanosecond, 100, true}}, 3.0, 0.0,
     false},
    {"cycles: each repetition over the cycle time measured after it, then the median",
     {{"", 200.0, 1, benchmark::kNanosecond, 100, false, 0.2},
      {"", 300.0, 1, benchmark::kNanosecond, 100, false, 0.3},
      {"", 220.0, 1, benchmark::kNanosecond, 100, false, 0.2}},
     2.2, 45.454545454545453, false, 10.0},
    {"cycles of the median aggregate over its cycle time",
     {{"median", 6.0, 1, benchmark::kNanosecond, 2, false, 0.25}}, 3.0, 0.0, false, 12.0},
};

} // namespace

TEST(RatioReporter, RowFigureIsTheMedianRepetitionInNsPerSample) {
    for (const RowCase& c : kRows) {
        // A new reporter for each case, since all of them report under the name "row".
        RatioReporter reporter("");
        std::ostringstream console;
        reporter.SetOutputStream(&console);
        reporter.SetErrorStream(&console);
        std::vector<BenchRun> runs;
        for (const RunFigures& figures : c.runs) runs.push_back(makeRun("row", figures));
        // The repetitions of a row are handed over together, in one call.
        reporter.ReportRuns(runs);
        const RatioReporter::Figure* figure = reporter.find("row");
        // Fatal, because the checks below dereference the pointer.
        ASSERT_NE(figure, nullptr) << c.what;
        EXPECT_DOUBLE_EQ(figure->nsPerSample(), c.nsPerSample) << c.what;
        EXPECT_NEAR(figure->spreadPercent(), c.spreadPercent, 1e-9) << c.what;
        EXPECT_EQ(figure->perCall, c.perCall) << c.what;
        EXPECT_NEAR(figure->cyclesPerSample(), c.cyclesPerSample, 1e-12) << c.what;
    }
}

// A row that ran while the clock was high, against one that ran while it was low:
// their cycles compare, their times would not.
TEST(RatioReporter, RatioIsOfCyclesWhereBothRowsHaveThem) {
    RatioReporter reporter("");
    std::ostringstream console;
    reporter.SetOutputStream(&console);
    reporter.SetErrorStream(&console);
    reporter.ReportRuns({makeRun("fast-clock", {"", 220.0, 1, benchmark::kNanosecond, 100, false, 0.2}),
                         makeRun("slow-clock", {"", 300.0, 1, benchmark::kNanosecond, 100, false, 0.3}),
                         makeRun("no-cycles", {"", 600.0, 1, benchmark::kNanosecond, 100})});
    const RatioReporter::Figure* fast = reporter.find("fast-clock");
    const RatioReporter::Figure* slow = reporter.find("slow-clock");
    const RatioReporter::Figure* none = reporter.find("no-cycles");
    ASSERT_TRUE(fast != nullptr && slow != nullptr && none != nullptr);
    // 2.2 / 0.2 = 11 cycles over 3.0 / 0.3 = 10 gives 1.1; the times alone would give 2.2 / 3.0,
    // about 0.73.
    EXPECT_DOUBLE_EQ(RatioReporter::ratio(*fast, *slow), 1.1);
    // 6.0 ns over 3.0 ns; the cycles of the slow row go unused.
    EXPECT_DOUBLE_EQ(RatioReporter::ratio(*none, *slow), 2.0); // of times, where one has no cycles
}

// With zero samples the time per sample would be a division by zero. Such rows are absent, so find
// gives null and not a figure of zero.
TEST(RatioReporter, RowsWithoutSamplesOrOnlyFailedRunsHaveNoFigure) {
    RatioReporter reporter("");
    std::ostringstream console;
    reporter.SetOutputStream(&console);
    reporter.SetErrorStream(&console);
    reporter.ReportRuns({makeRun("no-samples", {"", 10.0, 1, benchmark::kNanosecond, 0}),
                         makeRun("failed", {"", 10.0, 1, benchmark::kNanosecond, 10, true})});
    EXPECT_EQ(reporter.find("no-samples"), nullptr);
    EXPECT_EQ(reporter.find("failed"), nullptr);
}

// A goal's ratio is taken within each round: rows that both slowed down in one round
// keep their ratio, where dividing their medians would pair unrelated rounds.
TEST(RatioReporter, RatiosArePairedByRound) {
    RatioReporter reporter("");
    std::ostringstream console;
    reporter.SetOutputStream(&console);
    reporter.SetErrorStream(&console);
    const double rowNs[] = {200.0, 300.0, 600.0}, againstNs[] = {100.0, 150.0, 300.0};
    for (int round = 0; round < 3; ++round) {
        reporter.beginRound(round);
        reporter.ReportRuns({makeRun("row", {"", rowNs[round], 1, benchmark::kNanosecond, 100}),
                             makeRun("against", {"", againstNs[round], 1, benchmark::kNanosecond, 100})});
    }
    reporter.beginRound(3); // a round the other row missed pairs with nothing
    reporter.ReportRuns({makeRun("row", {"", 900.0, 1, benchmark::kNanosecond, 100})});
    const RatioReporter::Figure* row = reporter.find("row");
    const RatioReporter::Figure* against = reporter.find("against");
    ASSERT_TRUE(row != nullptr && against != nullptr);
    EXPECT_EQ(RatioReporter::pairedRatios(*row, *against), (std::vector<double>{2.0, 2.0, 2.0}));
}

// Met only with the median and at least 12 of 15 rounds within the limit; a range on
// both sides of it is marked whatever the verdict.
TEST(RatioReporter, GoalsAreMetByTheMedianAndFourInFiveRounds) {
    const auto rounds = [](int within, double inside, double outside) {
        std::vector<double> values(15, outside);
        std::fill_n(values.begin(), within, inside);
        return values;
    };
    const auto twelve = RatioReporter::judge(rounds(12, 1.0, 1.2), 1.1, false);
    ASSERT_TRUE(twelve.has_value());
    EXPECT_TRUE(twelve->met);
    EXPECT_TRUE(twelve->crosses);
    EXPECT_EQ(twelve->within, 12);
    EXPECT_DOUBLE_EQ(twelve->median, 1.0);
    EXPECT_DOUBLE_EQ(twelve->low, 1.0);
    EXPECT_DOUBLE_EQ(twelve->high, 1.2);
    EXPECT_FALSE(RatioReporter::judge(rounds(11, 1.0, 1.2), 1.1, false)->met); // the median within, too few rounds
    const auto all = RatioReporter::judge(rounds(15, 1.0, 1.2), 1.1, false);
    EXPECT_TRUE(all->met);
    EXPECT_FALSE(all->crosses);
    // A least limit: speed-ups of at least 1.3.
    EXPECT_TRUE(RatioReporter::judge(rounds(13, 1.4, 1.2), 1.3, true)->met);
    EXPECT_FALSE(RatioReporter::judge(rounds(11, 1.4, 1.2), 1.3, true)->met);
    EXPECT_FALSE(RatioReporter::judge({}, 1.0, false).has_value());
}
