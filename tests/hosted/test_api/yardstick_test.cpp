// The yardstick of fault patterns (yardstick_patterns.h): each fault is
// found by its best way of exploring within a small number of runs, and
// fails as it shows (the two behind 99 tasks, which no way finds within
// the table's runs, fail in their given schedule); each corrected twin
// passes runs of random, of PCT of depths 2 and 3 and schedules of one
// preemption and of one delay. With QOR_YARDSTICK_TABLE=1, a measurement
// of what each way needs to find each fault, printed as a markdown table
// at the end of the program (run it under ulimit -v: see
// docs/schedules.md).
#include <hosted/schedule.h>
#include <hosted/schedule_gtest.h>

#include "exploration.h"
#include "yardstick_patterns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace yardstick {

// A row by its name in GoogleTest's messages.
void PrintTo(const Pattern& pattern, std::ostream* out)
{
    *out << pattern.name;
}

} // namespace yardstick

namespace {

using yardstick::Pattern;
using yardstick::Shows;
using yardstick::Strategy;
namespace ht = hosted::testing;

std::function<void()> BodyOf(const Pattern& pattern, bool fixed)
{
    return [body = pattern.body, fixed] {
        yardstick::g_fixed = fixed;
        body();
    };
}

hosted::Options VirtualTime()
{
    hosted::Options options;
    options.virtual_time = true;
    return options;
}

// Whether run failed as pattern's fault shows.
bool FailedAsItShows(const Pattern& pattern, const hosted::RunResult& run)
{
    if (run.passed || run.output.find(pattern.sign) == std::string::npos)
        return false;
    if (pattern.shows == Shows::Deadlock)
        return WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 3;
    return run.body_returned;
}

// What one way of exploring found within a budget.
struct Search
{
    std::optional<hosted::RunResult> failing;
    uint64_t runs = 0;          // to the failing one, or all of them
    uint32_t bound_used = 0;    // ExploreAll: the most preemptions (or delays) a schedule used
    bool exhausted = false;     // ExploreAll: every schedule within the bound passed
    bool out_of_memory = false; // ExploreAll: its memory ran out first
    double ms = 0;
};

// The bound of a way that is ExploreAll; nothing for the others.
std::optional<hosted::Bounding> BoundingOf(Strategy strategy)
{
    switch (strategy)
    {
    case Strategy::ExploreAll:
    case Strategy::DporPreemptions:
        return hosted::Bounding::Preemptions;
    case Strategy::Delays:
    case Strategy::DporDelays:
        return hosted::Bounding::Delays;
    case Strategy::Choices:
    case Strategy::DporChoices:
        return hosted::Bounding::Choices;
    default:
        return std::nullopt;
    }
}

bool Systematic(Strategy strategy)
{
    return BoundingOf(strategy).has_value();
}

// Whether a way of ExploreAll takes its dynamic partial-order reduction
// (unsound where tasks share plain memory, as most patterns do: the
// table shows what it misses there).
bool WithDpor(Strategy strategy)
{
    return strategy == Strategy::DporPreemptions || strategy == Strategy::DporDelays ||
           strategy == Strategy::DporChoices;
}

// Runs body under strategy: at most budget numbers, or schedules within
// bound (of preemptions or delays).
Search Explore(Strategy strategy, const std::function<void()>& body, uint64_t budget, uint32_t bound = 1)
{
    const auto start = std::chrono::steady_clock::now();
    Search search;
    switch (strategy)
    {
    case Strategy::Witness:
        break;
    case Strategy::Random:
        search.failing = ht::FirstFailingRandomOfTest(body, budget, VirtualTime());
        break;
    case Strategy::Pct2:
    case Strategy::Pct3:
        search.failing = ht::FirstFailingPctOfTest(body, budget, strategy == Strategy::Pct2 ? 2 : 3, 0, VirtualTime());
        break;
    case Strategy::ExploreAll:
    case Strategy::Delays:
    case Strategy::Choices:
    case Strategy::DporPreemptions:
    case Strategy::DporDelays:
    case Strategy::DporChoices:
    {
        hosted::ExploreOptions options;
        options.bound = bound;
        options.bounding = *BoundingOf(strategy);
        options.dpor = WithDpor(strategy);
        options.most_schedules = budget;
        hosted::Exploration found;
        try
        {
            found = ht::ExploreTest(body, options);
        }
        catch (const std::bad_alloc&)
        {
            // The exploration's own memory, in the test program (under a
            // limit of ulimit -v), ran out before the most schedules.
            search.out_of_memory = true;
        }
        search.failing = found.first_failing;
        search.runs = found.schedules;
        search.bound_used = options.bounding == hosted::Bounding::Delays    ? found.most_delays
                            : options.bounding == hosted::Bounding::Choices ? found.most_choices
                                                                            : found.most_preemptions;
        search.exhausted = found.exhausted;
        break;
    }
    }
    if (!Systematic(strategy))
        search.runs = search.failing ? search.failing->setting.number : budget;
    search.ms = exploration::MillisecondsSince(start);
    return search;
}

const char* NameOf(Strategy strategy)
{
    switch (strategy)
    {
    case Strategy::Random:
        return "random";
    case Strategy::Pct2:
        return "pct of depth 2";
    case Strategy::Pct3:
        return "pct of depth 3";
    case Strategy::ExploreAll:
        return "ExploreAll";
    case Strategy::Delays:
        return "ExploreAll of delays";
    case Strategy::Choices:
        return "ExploreAll of choices";
    case Strategy::DporPreemptions:
        return "ExploreAll with dpor-preemptions";
    case Strategy::DporDelays:
        return "ExploreAll with dpor-delays";
    case Strategy::DporChoices:
        return "ExploreAll with dpor-choices";
    case Strategy::Witness:
        return "the given schedule";
    }
    return "?";
}

std::string NameOfRow(const ::testing::TestParamInfo<Pattern>& info)
{
    return info.param.name;
}

constexpr Strategy kWays[] = {Strategy::Random,          Strategy::Pct2,       Strategy::Pct3,
                              Strategy::ExploreAll,      Strategy::Delays,     Strategy::Choices,
                              Strategy::DporPreemptions, Strategy::DporDelays, Strategy::DporChoices};
constexpr int kWayCount = sizeof kWays / sizeof kWays[0];

class YardstickFault : public ::testing::TestWithParam<Pattern>
{};

TEST_P(YardstickFault, FoundByItsBestWayWithinItsBudget)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    const Pattern& pattern = GetParam();
    if (pattern.best == Strategy::Witness)
    {
        hosted::Setting witness{hosted::Mode::Systematic, 0, true};
        witness.bound = 1;
        witness.path.assign(pattern.witness.defaults, 0);
        witness.path.push_back(pattern.witness.choice);
        const hosted::RunResult run = ht::RunTestUnder(witness, BodyOf(pattern, false));
        EXPECT_TRUE(FailedAsItShows(pattern, run)) << ht::Report(run);
        return;
    }
    const Search search = Explore(pattern.best, BodyOf(pattern, false), pattern.budget, 3);
    ASSERT_TRUE(search.failing) << NameOf(pattern.best) << " finds no failure within " << pattern.budget << " runs";
    EXPECT_TRUE(FailedAsItShows(pattern, *search.failing)) << ht::Report(*search.failing);
    printf("%s: %s fails at %llu in %.0f ms\n", pattern.name, NameOf(pattern.best),
           static_cast<unsigned long long>(search.runs), search.ms);
}

INSTANTIATE_TEST_SUITE_P(Patterns, YardstickFault, ::testing::ValuesIn(yardstick::kPatterns), NameOfRow);

class YardstickTwin : public ::testing::TestWithParam<Pattern>
{};

// The runs of each way that a twin passes in every build.
constexpr uint64_t kTwinRuns = 30;
constexpr uint64_t kTwinSchedules = 50;

TEST_P(YardstickTwin, PassesEveryWay)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    const Pattern& pattern = GetParam();
    const std::function<void()> body = BodyOf(pattern, true);
    for (Strategy strategy : kWays)
    {
        const uint64_t budget = Systematic(strategy) ? kTwinSchedules : kTwinRuns;
        const Search search = Explore(strategy, body, budget, 1);
        EXPECT_FALSE(search.failing) << NameOf(strategy) << ": " << ht::Report(*search.failing);
        printf("%s: %llu runs of %s pass%s\n", pattern.name, static_cast<unsigned long long>(search.runs),
               NameOf(strategy), search.exhausted ? ", every schedule within a bound of 1" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(Patterns, YardstickTwin, ::testing::ValuesIn(yardstick::kPatterns), NameOfRow);

// ---- The measurement (QOR_YARDSTICK_TABLE=1) ----

// The most runs of random and of PCT, and of schedules of ExploreAll,
// for a fault; and the bound within which ExploreAll looks, of
// preemptions or of delays.
constexpr uint64_t kFaultRuns = 6000;
constexpr uint32_t kFaultBound = 3;
// The twins': each way's runs, and ExploreAll's schedules within a bound
// of two.
constexpr uint64_t kTwinTableRuns = 500;
constexpr uint64_t kTwinTableSchedules = 2000;
constexpr uint32_t kTwinTableBound = 2;

struct TableRow
{
    std::string name;
    Shows shows;
    std::string cells[kWayCount];
    std::string twin;
};

std::mutex g_table_lock;
std::vector<TableRow> g_table;

// A fault's cell: the runs to the first failure ("12"; for ExploreAll
// with the preemptions it used, "12 (K 1)"); "none of 6,000" when none
// failed; marked "!" when the first failure is not the fault's.
std::string FaultCell(const Pattern& pattern, Strategy strategy, const Search& search)
{
    if (search.out_of_memory)
        return "out of memory";
    if (!search.failing)
    {
        if (Systematic(strategy) && search.exhausted)
            return "none (all " + ht::WithCommas(search.runs) + " of K ≤ " + std::to_string(kFaultBound) + ")";
        return "none of " + ht::WithCommas(search.runs);
    }
    std::string cell = ht::WithCommas(search.runs);
    if (Systematic(strategy))
        cell += " (K " + std::to_string(search.bound_used) + ")";
    if (!FailedAsItShows(pattern, *search.failing))
        cell += " !";
    return cell;
}

std::string MarkdownTable()
{
    std::string table = "| pattern | shows as | random | pct, depth 2 | pct, depth 3 | ExploreAll, preemptions | "
                        "ExploreAll, delays | ExploreAll, choices (the default) | DPOR, preemptions | DPOR, delays | "
                        "DPOR, choices | twin |\n"
                        "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const TableRow& row : g_table)
    {
        table += "| " + row.name + " | " + (row.shows == Shows::Deadlock ? "deadlock report" : "failed EXPECT");
        for (const std::string& cell : row.cells)
            table += " | " + cell;
        table += " | " + row.twin + " |\n";
    }
    return table;
}

class TablePrinter : public ::testing::Environment
{
public:
    void TearDown() override
    {
        std::lock_guard<std::mutex> hold(g_table_lock);
        if (!g_table.empty() && !hosted::IsScenarioChild())
            printf("\n%s\n", MarkdownTable().c_str());
    }
};

[[maybe_unused]] ::testing::Environment* const g_printer = ::testing::AddGlobalTestEnvironment(new TablePrinter);

// Whether the measurement takes strategy: every way, or those that
// QOR_YARDSTICK_WAYS names ("choices,delays": the last words of NameOf).
bool Measured(Strategy strategy)
{
    const char* ways = getenv("QOR_YARDSTICK_WAYS");
    if (ways == nullptr || *ways == '\0')
        return true;
    const std::string name = NameOf(strategy);
    const std::string word = name.substr(name.rfind(' ') + 1);
    const std::string list = std::string(",") + ways + ",";
    return list.find("," + word + ",") != std::string::npos;
}

bool TableAsked()
{
    const char* asked = getenv("QOR_YARDSTICK_TABLE");
    return asked != nullptr && strcmp(asked, "1") == 0;
}

// A fault and its twin in one test would be two bodies: one test each.
class YardstickTable : public ::testing::TestWithParam<Pattern>
{};

TEST_P(YardstickTable, Fault)
{
    if (!TableAsked())
        GTEST_SKIP() << "the measurement runs with QOR_YARDSTICK_TABLE=1";
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    const Pattern& pattern = GetParam();
    TableRow row{pattern.name, pattern.shows, {}, "?"};
    for (int way = 0; way < kWayCount; ++way)
    {
        if (!Measured(kWays[way]))
            continue;
        const Search search = Explore(kWays[way], BodyOf(pattern, false), kFaultRuns, kFaultBound);
        row.cells[way] = FaultCell(pattern, kWays[way], search);
        printf("%s, %s: %s in %.0f ms\n", pattern.name, NameOf(kWays[way]), row.cells[way].c_str(), search.ms);
    }
    std::lock_guard<std::mutex> hold(g_table_lock);
    g_table.push_back(row);
}

TEST_P(YardstickTable, Twin)
{
    if (!TableAsked())
        GTEST_SKIP() << "the measurement runs with QOR_YARDSTICK_TABLE=1";
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    const Pattern& pattern = GetParam();
    std::string twin;
    bool all_passed = true;
    for (Strategy strategy : kWays)
    {
        if (!Measured(strategy))
            continue;
        const bool explore = Systematic(strategy);
        const Search search =
            Explore(strategy, BodyOf(pattern, true), explore ? kTwinTableSchedules : kTwinTableRuns, kTwinTableBound);
        EXPECT_FALSE(search.failing) << NameOf(strategy) << ": " << ht::Report(*search.failing);
        all_passed = all_passed && !search.failing;
        if (explore)
            twin += std::string(", ") + (WithDpor(strategy) ? "dpor " : "") +
                    hosted::cBoundingNames[static_cast<int>(*BoundingOf(strategy))].word + "s " +
                    (search.out_of_memory ? "out of memory"
                                          : ht::WithCommas(search.runs) + (search.exhausted ? " (all)" : ""));
        printf("%s twin, %s: %llu runs, %s in %.0f ms\n", pattern.name, NameOf(strategy),
               static_cast<unsigned long long>(search.runs), search.failing ? "a failure" : "all pass", search.ms);
    }
    std::lock_guard<std::mutex> hold(g_table_lock);
    TableRow* mine = nullptr;
    for (TableRow& row : g_table)
        if (row.name == pattern.name)
            mine = &row;
    if (mine == nullptr) // its fault not measured in this run (a filter)
        mine = &g_table.emplace_back(TableRow{pattern.name, pattern.shows, {}, ""});
    mine->twin = (all_passed ? "0 failures" : "FAILED") + twin;
}

INSTANTIATE_TEST_SUITE_P(Patterns, YardstickTable, ::testing::ValuesIn(yardstick::kPatterns), NameOfRow);

} // namespace
