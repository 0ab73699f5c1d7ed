#include <gtest/gtest.h>

#include <cstdint>
#include <engine/session/import_state.hpp>
#include <memory>
#include <preview/probe.hpp>
#include <string>

namespace vm::engine {
namespace {

preview::ProbeInfo probed(const char* format) {
    preview::ProbeInfo info;
    info.format = format;
    return info;
}

// The format scanned_probe finds for `path`, or "" when it finds none.
std::string format_at(const ImportState& state, const std::string& path) {
    const preview::ProbeInfo* info = state.scanned_probe(path);
    return info ? info->format : "";
}

// A scan's results wait for one import: a later scan replaces them, an import takes them all and gives back
// what it did not use, which then stands over what a scan kept meanwhile for the same files.
TEST(ImportState, ScanResultsWaitForOneImportAndComeBackOverNewerOnes) {
    ImportState state;
    EXPECT_EQ(state.scan_results(), nullptr);
    EXPECT_EQ(state.take_scan_results().size(), 0u);

    state.keep_scan_results({{"/a.jpg", probed("jpeg")}, {"/b.cr3", probed("cr3")}});
    state.keep_scan_results({{"/c.nef", probed("nef")}});
    EXPECT_EQ(format_at(state, "/a.jpg"), "");
    EXPECT_EQ(format_at(state, "/c.nef"), "nef");

    ImportState::ProbeCache taken = state.take_scan_results();
    EXPECT_EQ(taken.size(), 1u);
    EXPECT_EQ(state.scan_results(), nullptr);
    EXPECT_EQ(format_at(state, "/c.nef"), "");

    state.keep_scan_results({{"/c.nef", probed("newer")}, {"/d.dng", probed("dng")}});
    state.give_back(std::move(taken));
    ASSERT_NE(state.scan_results(), nullptr);
    EXPECT_EQ(state.scan_results()->size(), 2u);
    EXPECT_EQ(format_at(state, "/c.nef"), "nef");
    EXPECT_EQ(format_at(state, "/d.dng"), "dng");

    // Given back with none waiting, they wait again.
    taken = state.take_scan_results();
    state.give_back(std::move(taken));
    EXPECT_EQ(format_at(state, "/d.dng"), "dng");
}

// A watched file is ready once two scans in a row found the same size, not 0, and never again once it was
// handed to an import; each file is watched on its own.
TEST(ImportState, AWatchedFileIsReadyWhenItsSizeHolds) {
    struct Step {
        const char* path;
        std::uint64_t size;
        bool ready;
    };
    const Step steps[] = {
        {"/w/a.jpg", 10, false},                                                  // first seen
        {"/w/a.jpg", 20, false},                                                  // still growing
        {"/w/b.jpg", 20, false},                                                  // another file, first seen
        {"/w/a.jpg", 20, true},                                                   // held
        {"/w/a.jpg", 20, true},  {"/w/z.jpg", 0, false}, {"/w/z.jpg", 0, false},  // empty stays not ready
        {"/w/b.jpg", 20, true},
    };
    ImportState state;
    for (const Step& s : steps) EXPECT_EQ(state.watched_size_held(s.path, s.size), s.ready) << s.path;

    state.mark_imported("/w/a.jpg");
    EXPECT_FALSE(state.watched_size_held("/w/a.jpg", 20));
    EXPECT_FALSE(state.watched_size_held("/w/a.jpg", 20));
    // A file handed over before any scan saw it is passed by too.
    state.mark_imported("/w/n.jpg");
    EXPECT_FALSE(state.watched_size_held("/w/n.jpg", 5));
    EXPECT_FALSE(state.watched_size_held("/w/n.jpg", 5));
    EXPECT_TRUE(state.watched_size_held("/w/b.jpg", 20));
    EXPECT_EQ(state.watched_sizes().size(), 4u);
}

// Every run counts from 0 into the one record a reader took before it, and the run's counters keep that
// record alive on their own.
TEST(ImportState, EachRunCountsFromZeroIntoTheRecordReadersKeep) {
    auto state = std::make_unique<ImportState>();
    std::shared_ptr<const ImportProgress> reader = state->progress();

    ImportState::Counters first = state->count_from_zero();
    first.total->fetch_add(5);
    first.done->fetch_add(2);
    EXPECT_EQ(reader->total.load(), 5u);
    EXPECT_EQ(reader->done.load(), 2u);

    ImportState::Counters second = state->count_from_zero();
    EXPECT_EQ(reader->total.load(), 0u);
    EXPECT_EQ(reader->done.load(), 0u);
    EXPECT_EQ(state->progress(), reader);

    const std::weak_ptr<const ImportProgress> record = reader;
    state.reset();
    first = {};
    second.done->fetch_add(3);
    EXPECT_EQ(reader->done.load(), 3u);
    reader.reset();
    EXPECT_FALSE(record.expired());
    second = {};
    EXPECT_TRUE(record.expired());
}

}  // namespace
}  // namespace vm::engine
