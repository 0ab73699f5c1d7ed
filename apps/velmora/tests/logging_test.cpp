/*
 * Pins down how log settings become a filter, how a record becomes a line of text, and how lines
 * reach velmora.log. The directive, filter and format tests pass literal inputs to plain functions
 * and compare the results. The file tests each write into a TempDir of their own through FileSink,
 * which takes lines even before attach_dir has given it a folder. The last test runs the chain
 * through AppLogger, from a fault on a worker thread to the text in the file, and has to put the
 * shared fault hook back.
 */
#include "logging.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <base/fault.hpp>
#include <base/thread.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "temp_dir.hpp"

namespace vm::app::logging {
namespace {

namespace fs = std::filesystem;

using testing::slurp;
using testing::TempDir;

TEST(LogDirective, ChoiceTable) {
    using O = std::optional<std::string_view>;
    // The first column wins unless it is unset or blank, and gives only the level for velmora*;
    // the second is a whole directive, used trimmed. An unknown level such as "verbose" gives
    // plain "warn" and does not fall back to the second column, and level names are
    // case-sensitive, so "DEBUG" is unknown too.
    const std::tuple<O, O, const char*> rows[] = {
        {std::nullopt, std::nullopt, "warn,velmora*=info"},
        {O("info"), std::nullopt, "warn,velmora*=info"},
        {O("debug"), O("trace"), "warn,velmora*=debug"},
        {O(" debug "), std::nullopt, "warn,velmora*=debug"},
        {O("verbose"), O("trace"), "warn"},
        {O("DEBUG"), std::nullopt, "warn"},
        {O("  "), O(" a=debug "), "a=debug"},
        {std::nullopt, O("   "), "warn,velmora*=info"},
    };
    for (const auto& [velmora, generic, want] : rows) EXPECT_EQ(choose_directive(velmora, generic), want);
}

// The longest matching entry decides. A name without a star covers itself and its "::" children,
// so velmora=trace reaches velmora::logging but not velmora_engine, while a star matches by
// prefix. For velmora_engine::export both velmora_engine=off and velmora*=debug match; the longer
// name is off, so even Error is blocked.
TEST(LogDirective, MatchingTable) {
    struct Row {
        const char* directive;
        const char* target;
        Level level;
        bool passes;
    };
    const Row rows[] = {
        {"warn,velmora*=info", "velmora", Level::Info, true},
        {"warn,velmora*=info", "velmora_engine::session", Level::Info, true},
        {"warn,velmora*=info", "velmora", Level::Debug, false},
        {"warn,velmora*=info", "tbb", Level::Info, false},
        {"warn,velmora*=info", "tbb", Level::Warn, true},
        {"info, velmora_engine = off ,velmora*=debug", "velmora_ui", Level::Debug, true},
        {"info,velmora_engine=off,velmora*=debug", "velmora_engine", Level::Error, false},
        {"info,velmora_engine=off,velmora*=debug", "velmora_engine::export", Level::Error, false},
        {"info,velmora_engine=off,velmora*=debug", "other", Level::Info, true},
        {"info,velmora_engine=off,velmora*=debug", "other", Level::Debug, false},
        {"velmora=trace", "velmora", Level::Trace, true},
        {"velmora=trace", "velmora::logging", Level::Trace, true},
        {"velmora=trace", "velmora_engine", Level::Error, true},  // no match: default Error
        {"velmora=trace", "velmora_engine", Level::Warn, false},
        {"velmora*=trace", "velmora_engine", Level::Trace, true},
        {"a=warn,a=debug", "a", Level::Debug, true},           // equally long: the later wins
        {"a::b=off,a=trace", "a::b::c", Level::Error, false},  // the longer wins
        {"=debug,x=loud,trace", "x", Level::Trace, true},      // bad entries dropped; bare level
        {"mytarget", "mytarget", Level::Trace, true},          // a bare word is a target at Trace
        {"off", "velmora", Level::Error, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Filter::parse(r.directive).enabled(r.level, r.target), r.passes)
            << r.directive << " / " << r.target << " / " << base::log::level_name(r.level);
    // The maximum is the most verbose level of the entries: of warn and debug, Debug.
    EXPECT_EQ(Filter::parse("warn,velmora*=debug").max_level(), LevelFilter::Debug);
}

TEST(LogLine, FormatAndTimestamp) {
    using namespace std::chrono;
    // The extra 999 microseconds check that the time is cut, not rounded: 42.999 ms must print as
    // .042.
    const auto t = sys_days{year{2026} / 1 / 31} + hours(9) + minutes(5) + seconds(7) + milliseconds(42) +
                   microseconds(999);
    EXPECT_EQ(timestamp(time_point_cast<system_clock::duration>(t)), "2026-01-31T09:05:07.042Z");
    // A time before 1970 is clamped to the epoch.
    EXPECT_EQ(timestamp(system_clock::time_point(seconds(-5))), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(timestamp(time_point_cast<system_clock::duration>(sys_days{year{2000} / 2 / 29} + hours(23))),
              "2000-02-29T23:00:00.000Z");
    // Level names are padded to five characters, and a newline is added only if the message does
    // not end in one.
    EXPECT_EQ(format_line("T", Level::Warn, "main", "velmora", "hello\n"), "T WARN  [main] velmora: hello\n");
    EXPECT_EQ(format_line("T", Level::Error, "?", "x", "two\n\n"), "T ERROR [?] x: two\n\n");
    EXPECT_EQ(format_line("T", Level::Debug, "vm-job-3", "x", "m"), "T DEBUG [vm-job-3] x: m\n");
}

TEST(LogFile, HeldLinesThenDroppedCountAtTheHead) {
    TempDir dir;
    FileSink sink;
    for (int i = 0; i < 600; ++i) sink.write("line " + std::to_string(i) + "\n");
    // Nothing here creates the logs folder, so attach_dir has to.
    auto path = sink.attach_dir(dir.path / "logs");
    ASSERT_TRUE(path) << path.error();
    sink.write("after\n");
    // The sink is still open, so this read also requires that each write has reached the file when
    // it returns.
    const std::string text = slurp(*path);
    std::string want;
    // The oldest 512 lines are kept and the newer ones dropped: 600 - 512 = 88, reported between
    // the held lines and the first later one.
    for (int i = 0; i < 512; ++i) want += "line " + std::to_string(i) + "\n";
    want += "88 earlier log lines were dropped before the log file was opened\nafter\n";
    EXPECT_EQ(text, want);
}

TEST(LogFile, RotatesTwoPreviousRuns) {
    TempDir dir;
    {
        FileSink first;
        ASSERT_TRUE(first.attach_dir(dir.path));  // nothing to rotate yet
    }
    std::ofstream(dir.path / "velmora.log") << "run 2\n";
    std::ofstream(dir.path / "velmora.1.log") << "run 1\n";
    std::ofstream(dir.path / "velmora.2.log") << "run 0\n";
    FileSink sink;
    // Attaching shifts each run by one name: run 2 goes to velmora.1.log, run 1 to velmora.2.log,
    // and run 0 is lost.
    ASSERT_TRUE(sink.attach_dir(dir.path));
    sink.write("run 3\n");
    EXPECT_EQ(slurp(dir.path / "velmora.log"), "run 3\n");
    EXPECT_EQ(slurp(dir.path / "velmora.1.log"), "run 2\n");
    EXPECT_EQ(slurp(dir.path / "velmora.2.log"), "run 1\n");
}

TEST(LogFile, CapLineReplacesTheLineThatWouldPassIt) {
    TempDir dir;
    FileSink sink(20);
    ASSERT_TRUE(sink.attach_dir(dir.path));
    sink.write("0123456789\n");  // 11 bytes
    sink.write("012345678\n");   // 21 > 20: replaced by the cap line
    // 11 + 2 = 13 bytes would still fit, but once the cap line is written the file takes nothing
    // more.
    sink.write("x\n");           // stopped
    EXPECT_EQ(slurp(dir.path / "velmora.log"),
              "0123456789\nlog file reached 20 bytes; later records go to standard error only\n");
}

TEST(LogFile, FolderThatCannotBeMadeStopsTheFile) {
    TempDir dir;
    // A plain file in place of the parent folder makes creating logs fail whatever rights the user
    // running the test has.
    std::ofstream(dir.path / "plain") << "x";
    FileSink sink;
    sink.write("held\n");
    auto r = sink.attach_dir(dir.path / "plain" / "logs");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (dir.path / "plain" / "logs").string() + ": Not a directory");
}

TEST(LogPanics, FaultOnANamedWorkerBecomesAnErrorLine) {
    TempDir dir;
    // The earlier hook is kept so that later tests in the same process get it back.
    const base::FaultHook saved = base::set_fault_hook([](const base::FaultInfo&) {});
    AppLogger logger(Filter::parse("warn"), kFileCap, /*to_stderr=*/false);
    ASSERT_TRUE(logger.attach_dir(dir.path));
    record_panics(logger);
    // The name is set on a thread of its own, so the test's main thread keeps its name; join makes
    // sure the line is written before the file is read.
    std::thread([] {
        base::set_thread_name("vm-job-3");
        (void)base::catch_fault([] { base::fault("it broke"); });
    }).join();
    base::set_fault_hook(saved);
    const std::string text = slurp(dir.path / "velmora.log");
    // The match starts after the timestamp, which differs from run to run.
    EXPECT_NE(text.find(" ERROR [vm-job-3] velmora: panic at "), std::string::npos) << text;
    EXPECT_NE(text.find("logging_test.cpp:"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(": it broke\n")) << text;
}

}  // namespace
}  // namespace vm::app::logging
