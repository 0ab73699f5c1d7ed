// Settings written through the kept texts of a SettingsTexts: the journal's records and the records'
// compact text are the same bytes as without them, and each settings value is encoded once.
#include <gtest/gtest.h>

#include <catalog/catalog.hpp>
#include <catalog/journal.hpp>
#include <catalog/json.hpp>
#include <catalog/op.hpp>
#include <catalog/settings_texts.hpp>
#include <develop/json.hpp>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "memory_store.hpp"

namespace vm::catalog {
namespace {

// Settings with a brush mask of `strokes` strokes and an exposure, so that two values differ in text.
SettingsHandle brushed(std::size_t strokes, double exposure) {
    DevelopSettings s;
    s.light.exposure = exposure;
    develop::shape::Brush brush;
    for (std::size_t i = 0; i < strokes; ++i) {
        develop::BrushStroke stroke;
        stroke.points = {{0.1 * static_cast<double>(i), 0.25}, {0.3, 1.0 / 3.0}};
        brush.strokes.push_back(stroke);
    }
    develop::Mask m;
    m.id = 1;
    m.name = "Mask 1";
    m.components.push_back({std::nullopt, develop::MaskOp::Add, false, develop::MaskShape{brush}});
    s.masks.push_back(m);
    return make_settings(std::move(s));
}

// A change as a session makes it: the settings and the history step that holds the same settings.
Op change(PhotoId id, const SettingsHandle& settings) {
    Op::Batch b;
    b.ops.emplace_back(Op::SetDevelop{id, settings, "Brush", "2026-01-01T00:00:00"});
    b.ops.emplace_back(Op::PushHistory{id, HistoryStep{"Brush", settings}});
    return Op{std::move(b)};
}

std::string appended_log(const std::vector<Op>& ops, SettingsTexts* texts) {
    testing::MemoryStore::Files files{{std::string(kSnapshotFile), journal::snapshot_text(0, Catalog{})}};
    auto opened = Journal::open(std::make_unique<testing::MemoryStore>(files));
    EXPECT_TRUE(opened) << opened.error().message();
    if (!opened) return {};
    for (const Op& op : ops) {
        if (texts) {
            const SettingsTexts::Use use(*texts);
            EXPECT_TRUE(opened->journal.append(std::span<const Op>(&op, 1)));
        } else {
            EXPECT_TRUE(opened->journal.append(std::span<const Op>(&op, 1)));
        }
    }
    return files[std::string(kLogFile)];
}

TEST(SettingsTexts, JournalRecordsAreTheSameBytesAndEachSettingsValueIsEncodedOnce) {
    const PhotoId id{7};
    const SettingsHandle first = brushed(3, 0.5);
    const SettingsHandle second = brushed(4, 0.5);
    const SettingsHandle equal_to_first = brushed(3, 0.5);  // another handle, the same text
    const SettingsHandle third = brushed(4, -1.25);
    // The kept texts hold two values: `first` is pushed out by the time it comes back.
    const std::vector<Op> ops = {change(id, first), change(id, second), change(id, equal_to_first),
                                 change(id, third), change(id, first)};
    SettingsTexts texts;
    const std::string plain = appended_log(ops, nullptr);
    const std::string through_texts = appended_log(ops, &texts);
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(through_texts, plain);
    // The last two changes' texts are kept, and they are the settings' own compact text.
    ASSERT_TRUE(texts.find(first));
    EXPECT_EQ(std::string(texts.find(first)->json), develop::to_compact(*first));
    ASSERT_TRUE(texts.find(third));
    EXPECT_EQ(std::string(texts.find(third)->json), develop::to_compact(*third));
    EXPECT_FALSE(texts.find(second));
    EXPECT_FALSE(texts.find(equal_to_first));
}

TEST(SettingsTexts, RecordsWrittenThroughKeptTextsAndTheirChecksAreUnchanged) {
    const SettingsHandle settings = brushed(2, 1.0);
    Photo p =
        Photo::make(PhotoId{3}, Source::file("/p/a.dng"), "a.dng", "dng", 60, 40, "2026-01-01T00:00:00");
    p.develop = settings;
    p.history = {HistoryStep{"Brush", settings}, HistoryStep{"Brush", brushed(1, 1.0)}};
    const std::string plain = to_compact(p);
    SettingsTexts texts;
    {
        const SettingsTexts::Use use(texts);
        EXPECT_EQ(to_compact(p), plain);
        // A text kept under a handle is what is written for it: the settings are not encoded again.
        (void)texts.keep(settings, "{}");
        EXPECT_NE(to_compact(p).find("\"develop\":{}"), std::string::npos);
    }
    // Out of the scope nothing is taken from the kept texts.
    EXPECT_EQ(to_compact(p), plain);

    // An operation whose settings cannot be stored is refused the same way.
    DevelopSettings bad = *settings;
    bad.masks[0].name = "\xFF";
    const SettingsHandle unstorable = make_settings(bad);
    const auto reason = find_unstorable(change(PhotoId{3}, unstorable));
    ASSERT_TRUE(reason);
    const SettingsTexts::Use use(texts);
    EXPECT_EQ(find_unstorable(change(PhotoId{3}, unstorable)), reason);
}

// The check of how deep an operation nests counts a kept settings text as deep as its text: batches
// around a change are refused from the same number on, with the same reason.
TEST(SettingsTexts, NestingIsCheckedAsDeepWithKeptTexts) {
    const SettingsHandle settings = brushed(2, 1.0);
    SettingsTexts texts;
    bool refused = false, accepted = false;
    Op op = change(PhotoId{3}, settings);
    for (int level = 0; level < 70; ++level) {
        const auto plain = find_unstorable(op);
        const SettingsTexts::Use use(texts);
        EXPECT_EQ(find_unstorable(op), plain) << level;
        EXPECT_EQ(find_unstorable(op), plain) << level << ", kept";  // now from the kept text
        refused = refused || plain.has_value();
        accepted = accepted || !plain;
        Op::Batch around;
        around.ops.push_back(std::move(op));
        op = Op{std::move(around)};
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(accepted);
}

}  // namespace
}  // namespace vm::catalog
