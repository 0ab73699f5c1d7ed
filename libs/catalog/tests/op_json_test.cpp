// The JSON form of change operations: one row per kind written and read back on both roads, the
// reading rules (tag anywhere, positional arrays, integer tags only inside batches, types and widths,
// repeated and unknown keys), the nesting limit, equality, copies and debug texts.
#include <gtest/gtest.h>

#include <catalog/catalog.hpp>
#include <catalog/filter.hpp>
#include <catalog/json.hpp>
#include <catalog/op.hpp>
#include <develop/json.hpp>
#include <string>
#include <vector>

namespace vm::catalog {
namespace {

// The photo behind the AddPhoto row and several later checks. Its id 7, rating 3, raw kind and
// path appear again as literals there (the first id list in EveryKindNamesItsPhotos, the rating in
// the sharing test, the start of the debug text), so a change here has to be carried to them. The
// accented path sends non-ASCII text through the writers and readers.
Photo sample_photo() {
    Photo p = Photo::make(PhotoId{7}, Source::file("/home/ana/Pictures/été/a.cr3"), "a.cr3", "cr3", 6000,
                          4000, "2024-05-17T09:05:03");
    p.kind = MediaKind::Raw;
    p.rating = 3;
    p.meta.title = "Lac";
    p.meta.keywords = {"Nature|Lake"};
    return p;
}

// Gets a filter by placing the text as the "smart" member of a minimal album and running the album
// reader on it. The text must be valid JSON, because the parse result is dereferenced at once. A
// failed read is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value, and the caller then gets a null handle.
std::shared_ptr<const SmartFilter> smart(std::string_view text) {
    Album a;
    auto back = read_album(
        *json::parse(R"({"id":1,"name":"s","smart":)" + std::string(text) + "}", json::ParseMode::Buffered));
    EXPECT_TRUE(back) << back.error().message;
    return back ? back->smart : nullptr;
}

// An operation with the exact text it must write. The text also serves as the row's identity:
// CopiesShareSettingsAndCompareByContent expects two rows with different texts to hold unequal
// operations.
struct Row {
    Op op;
    std::string text;
};

// Builds the table shared by three tests. The order matters: EveryKindNamesItsPhotos pairs its id
// lists with these rows by position, so a row added or moved here needs the same change there.
// Nested photos, settings, metadata, versions, steps and albums get their expected text from their
// own to_compact, so those rows pin down the operation around the record and not the record's own
// format.
std::vector<Row> kind_rows() {
    const Photo photo = sample_photo();
    Meta meta;
    meta.caption = "quay \"north\"";
    // These coordinates, like the exposure and the analysis numbers below, are exact binary
    // fractions, so equality after a round trip does not hang on rounding.
    meta.gps = std::pair{45.5, -0.25};
    DevelopSettings dev;
    dev.light.exposure = 0.5;
    // One handle serves the step, the version and the SetDevelop row. An operation read from text
    // has to build settings of its own, so these rows compare equal only if settings are compared
    // by content.
    const SettingsHandle settings = make_settings(dev);
    const HistoryStep step{"Exposure", settings};
    const Version version{"Warm", "2024-05-18T10:00:00", settings, true};
    Album album;
    album.id = AlbumId{4};
    album.name = "Trips";
    album.parent = AlbumId{2};
    // Deliberately not in ascending order: the list must come back as 7, 3, and photo_ids must
    // report it that way too.
    album.photos = {PhotoId{7}, PhotoId{3}};
    album.order = 1;
    const Analysis analysis{0.5F, 0.125F, 3U, true};

    std::vector<Row> rows;
    rows.push_back({Op::AddPhoto{photo}, R"({"op":"addPhoto","photo":)" + to_compact(photo) + "}"});
    rows.push_back({Op::RemovePhoto{PhotoId{42}}, R"({"op":"removePhoto","id":42})"});
    rows.push_back({Op::SetRating{PhotoId{42}, 3}, R"({"op":"setRating","id":42,"rating":3})"});
    rows.push_back({Op::SetFlag{PhotoId{7}, Flag::Pick}, R"({"op":"setFlag","id":7,"flag":"pick"})"});
    rows.push_back({Op::SetLabel{PhotoId{42}, std::nullopt}, R"({"op":"setLabel","id":42,"label":null})"});
    rows.push_back(
        {Op::SetLabel{PhotoId{42}, ColorLabel::Purple}, R"({"op":"setLabel","id":42,"label":"purple"})"});
    rows.push_back({Op::SetDevelop{PhotoId{1}, settings, "Exposure", "2024-05-18T10:00:00"},
                    R"({"op":"setDevelop","id":1,"settings":)" + develop::to_compact(*settings) +
                        R"(,"label":"Exposure","edited":"2024-05-18T10:00:00"})"});
    rows.push_back(
        {Op::SetMeta{PhotoId{1}, meta}, R"({"op":"setMeta","id":1,"meta":)" + to_compact(meta) + "}"});
    rows.push_back({Op::SetDeleted{PhotoId{1}, true}, R"({"op":"setDeleted","id":1,"deleted":true})"});
    rows.push_back({Op::SetLocal{PhotoId{1}, false}, R"({"op":"setLocal","id":1,"local":false})"});
    rows.push_back({Op::SetVersions{PhotoId{1}, {version}},
                    R"({"op":"setVersions","id":1,"versions":[)" + to_compact(version) + "]}"});
    rows.push_back({Op::SetHistory{PhotoId{1}, {}}, R"({"op":"setHistory","id":1,"history":[]})"});
    rows.push_back({Op::PushHistory{PhotoId{1}, step},
                    R"({"op":"pushHistory","id":1,"step":)" + to_compact(step) + "}"});
    rows.push_back({Op::AddAlbum{album}, R"({"op":"addAlbum","album":)" + to_compact(album) + "}"});
    rows.push_back({Op::RemoveAlbum{AlbumId{4}}, R"({"op":"removeAlbum","id":4})"});
    // An empty name is a value of its own and is written as "", unlike the missing parent in the
    // next row, which is written as null.
    rows.push_back({Op::RenameAlbum{AlbumId{4}, ""}, R"({"op":"renameAlbum","id":4,"name":""})"});
    rows.push_back({Op::MoveAlbum{AlbumId{4}, std::nullopt}, R"({"op":"moveAlbum","id":4,"parent":null})"});
    // 4294967295 is 2^32 - 1, the largest value of a 32-bit unsigned order.
    rows.push_back(
        {Op::SetAlbumOrder{AlbumId{4}, 4294967295U}, R"({"op":"setAlbumOrder","id":4,"order":4294967295})"});
    // The repeated id stays repeated: neither the JSON nor photo_ids, which reports 3 twice for
    // this row, removes duplicates from an album's list.
    rows.push_back({Op::SetAlbumPhotos{AlbumId{4}, {PhotoId{3}, PhotoId{3}}},
                    R"({"op":"setAlbumPhotos","id":4,"photos":[3,3]})"});
    rows.push_back({Op::SetAlbumCover{AlbumId{4}, PhotoId{3}}, R"({"op":"setAlbumCover","id":4,"cover":3})"});
    // The filter is read from two members but written in full: the rest appear with their
    // defaults, such as "ratingOp":"atLeast" and "subfolders":false. A new filter member that is
    // written out changes this text.
    rows.push_back(
        {Op::SetAlbumRules{AlbumId{4}, smart(R"({"rating":4,"deleted":false})")},
         R"({"op":"setAlbumRules","id":4,"rules":{"text":"","rating":4,"ratingOp":"atLeast","flag":null,)"
         R"("label":null,"kind":null,"edited":null,"album":null,"deleted":false,"date":null,)"
         R"("libraryFolder":null,"keyword":null,"person":null,"camera":null,"lens":null,"dateFrom":null,)"
         R"("dateTo":null,"imported":null,"importedFrom":null,"merged":null,"folder":null,"subfolders":false}})"});
    rows.push_back({Op::AddStack{Stack{StackId{2}, {PhotoId{1}, PhotoId{2}}, true}},
                    R"({"op":"addStack","stack":{"id":2,"photos":[1,2],"collapsed":true}})"});
    // With restore set, the member is written last. The row before leaves it false, and then it is
    // left out of the text altogether, so a reader has to take a missing "restore" as false.
    rows.push_back({Op::AddStack{Stack{StackId{2}, {PhotoId{1}, PhotoId{9}}, false}, true},
                    R"({"op":"addStack","stack":{"id":2,"photos":[1,9],"collapsed":false},"restore":true})"});
    rows.push_back({Op::RemoveStack{StackId{2}}, R"({"op":"removeStack","id":2})"});
    rows.push_back({Op::SetStack{StackId{2}, {PhotoId{2}, PhotoId{1}}, false},
                    R"({"op":"setStack","id":2,"photos":[2,1],"collapsed":false})"});
    rows.push_back({Op::SetCaptured{PhotoId{1}, "2024-05-17T10:20:30"},
                    R"({"op":"setCaptured","id":1,"captured":"2024-05-17T10:20:30"})"});
    rows.push_back(
        {Op::SetAnalysis{PhotoId{1}, analysis},
         R"({"op":"setAnalysis","id":1,"analysis":{"sharpness":0.5,"clipped":0.125,"group":3,"best":true}})"});
    // No analysis is written as an explicit null.
    rows.push_back(
        {Op::SetAnalysis{PhotoId{1}, std::nullopt}, R"({"op":"setAnalysis","id":1,"analysis":null})"});
    rows.push_back(
        {Op::SetFile{PhotoId{1}, "b.jpg", Source::file("/p/b.jpg")},
         R"({"op":"setFile","id":1,"file_name":"b.jpg","source":{"type":"file","path":"/p/b.jpg"}})"});
    rows.push_back({Op::Relink{PhotoId{1}, "b.dng", Source::file("/p/b.dng"), "DNG"},
                    R"({"op":"relink","id":1,"file_name":"b.dng","source":{"type":"file","path":"/p/b.dng"},)"
                    R"("format":"DNG"})"});
    // A missing format is left out of the text, not written as null as in the SetLabel and
    // SetAnalysis rows. Which of the two forms an optional member takes is fixed per member, and
    // the rows with and without a value show both sides.
    rows.push_back({Op::Relink{PhotoId{1}, "b", Source::demo(3), std::nullopt},
                    R"({"op":"relink","id":1,"file_name":"b","source":{"type":"demo","scene":3}})"});
    // The upper ends of both widths: 2^32 - 1 for the width and 2^64 - 1 for the file size. A
    // double holds whole numbers exactly only up to 2^53, so this size survives only if it is
    // handled as an integer all the way. Both optionals are empty here, yet "content_hash" is
    // written as null and "preview_only" is left out.
    rows.push_back(
        {Op::SetContent{PhotoId{1}, 4294967295U, 0, 18446744073709551615ULL, std::nullopt, std::nullopt},
         R"({"op":"setContent","id":1,"width":4294967295,"height":0,"file_size":18446744073709551615,)"
         R"("content_hash":null})"});
    // The same kind with both optionals filled, so that "preview_only" appears, after the hash.
    rows.push_back(
        {Op::SetContent{PhotoId{1}, 6000, 4000, 25, "abc", "no decoder for this variant"},
         R"({"op":"setContent","id":1,"width":6000,"height":4000,"file_size":25,"content_hash":"abc",)"
         R"("preview_only":"no decoder for this variant"})"});
    rows.push_back({Op::SetLabelName{ColorLabel::Green, "Done"},
                    R"({"op":"setLabelName","label":"green","name":"Done"})"});
    rows.push_back({Op::SetBrowsed{"/Users/ana", std::nullopt},
                    R"({"op":"setBrowsed","folder":"/Users/ana","at":null})"});
    rows.push_back({Op::Batch{}, R"({"op":"batch","ops":[]})"});
    // A batch that holds a batch. Wrapped once more by the next row, it gives three levels with
    // one leaf operation about photo 7 on each, which is why that row's id list is 7, 7, 7.
    Op::Batch inner{{Op::SetRating{PhotoId{7}, 5}, Op::Batch{{Op::SetFlag{PhotoId{7}, Flag::Reject}}}}};
    rows.push_back({Op::Batch{{Op::SetFlag{PhotoId{7}, Flag::Pick}, inner}},
                    R"({"op":"batch","ops":[{"op":"setFlag","id":7,"flag":"pick"},{"op":"batch","ops":[)"
                    R"({"op":"setRating","id":7,"rating":5},{"op":"batch","ops":[{"op":"setFlag","id":7,)"
                    R"("flag":"reject"}]}]}]})"});
    return rows;
}

// Takes each row through both entrances: deserialize works on the text, from_buffered on a value
// that was parsed beforehand. Both must give an operation equal to the row's, and the one read
// from text must write the same bytes again.
TEST(OpJson, EveryKindWritesAndReadsBack) {
    const std::vector<Row> rows = kind_rows();
    // Marks kinds by their index, so that the loop at the end can name a kind that has no row. A
    // newly added kind fails this test until kind_rows covers it.
    std::vector<bool> seen(Op::kKinds, false);
    for (const Row& r : rows) {
        seen[r.op.index()] = true;
        EXPECT_EQ(r.op.to_json(), r.text) << r.op.tag();
        auto from_text = Op::deserialize(r.text);
        // ASSERT rather than EXPECT, because the next lines dereference the result.
        ASSERT_TRUE(from_text) << r.text << ": " << from_text.error().message;
        EXPECT_EQ(*from_text, r.op) << r.text;
        EXPECT_EQ(from_text->to_json(), r.text);
        auto buffered = json::parse(r.text, json::ParseMode::Buffered);
        ASSERT_TRUE(buffered);
        // The parsed value is moved in and so given up here; it is not used again after this call.
        auto from_value = Op::from_buffered(std::move(*buffered));
        ASSERT_TRUE(from_value) << r.text << ": " << from_value.error().message;
        EXPECT_EQ(*from_value, r.op) << r.text;
    }
    for (std::size_t k = 0; k < Op::kKinds; ++k) EXPECT_TRUE(seen[k]) << "no row for " << op_tag(k);
}

// photo_ids hands ids to a callback, one call per mention, in the order the operation holds them
// and with repeats kept. It goes down into batches and into the records of added albums and
// stacks. Operations about albums, stacks or label names that mention no photo make no call, which
// is the empty list in the table.
TEST(OpPhotoIds, EveryKindNamesItsPhotos) {
    using Ids = std::vector<std::uint64_t>;
    // One entry per row of kind_rows, in order.
    const std::vector<Ids> named = {
        {7},    {42}, {42}, {7}, {42}, {42},   {1}, {1}, {1},    {1},    {1},       {1},    {1},
        {7, 3}, {},   {},   {},  {},   {3, 3}, {3}, {},  {1, 2}, {1, 9}, {},        {2, 1}, {1},
        {1},    {1},  {1},  {1}, {1},  {1},    {1}, {},  {},     {},     {7, 7, 7},
    };
    const std::vector<Row> rows = kind_rows();
    // Stops on a length mismatch, since the loop indexes both tables with the same i.
    ASSERT_EQ(rows.size(), named.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Ids got;
        rows[i].op.photo_ids([&](PhotoId id) { got.push_back(id.value); });
        EXPECT_EQ(got, named[i]) << rows[i].text;
    }
    // A cover is named with the album's photos; a cleared cover names nothing.
    Album covered;
    covered.photos = {PhotoId{5}};
    // The cover is not among the album's photos, so a 6 in the result can only come from the
    // cover.
    covered.cover = PhotoId{6};
    Ids got;
    Op{Op::AddAlbum{covered}}.photo_ids([&](PhotoId id) { got.push_back(id.value); });
    Op{Op::SetAlbumCover{AlbumId{1}, std::nullopt}}.photo_ids([&](PhotoId id) { got.push_back(id.value); });
    // Both calls append to the same list: 5 and then 6 come from the added album, and the cleared
    // cover adds nothing.
    EXPECT_EQ(got, (Ids{5, 6}));
}

// Accepted texts are compared after being written again, so each expected text is in the writer's
// own form: tag first, members in fixed order, unknown keys gone, and empty optionals as null or
// left out as their member requires. This shows what was understood, not merely that reading
// succeeded.
TEST(OpJson, ReadingRules) {
    struct Case {
        const char* text;
        const char* written;  // the text written back, or nullptr when reading must fail
    };
    // Numbers are checked for type and width, not for meaning: rating 9 and 255 are read, 256
    // exceeds eight bits, and 3e0 fails although it equals 3. Keys are case-sensitive, so "Rating"
    // is skipped as unknown, while "Name" leaves renameAlbum without its name. A known key given
    // twice fails even with equal values. An object may omit an optional member, but an array must
    // hold its place: relink without the final null is refused. The tag 2 means setRating inside a
    // batch and is refused at the top level.
    const Case cases[] = {
        // The tag anywhere; unknown keys skipped, whatever their value.
        {R"({"id":42,"rating":3,"op":"setRating"})", R"({"op":"setRating","id":42,"rating":3})"},
        {R"({"id":42,"x":[{"y":null}],"rating":3,"op":"setRating","Rating":"a"})",
         R"({"op":"setRating","id":42,"rating":3})"},
        {" \t\r\n{\"op\":\"setRating\",\"id\":42,\"rating\":3}\n \r\n",
         R"({"op":"setRating","id":42,"rating":3})"},
        // Optional values: missing and null are none.
        {R"({"op":"setLabel","id":42})", R"({"op":"setLabel","id":42,"label":null})"},
        {R"({"op":"setDevelop","id":1,"settings":{},"label":"x"})", nullptr},  // checked below
        {R"({"op":"moveAlbum","id":4})", R"({"op":"moveAlbum","id":4,"parent":null})"},
        {R"({"op":"relink","id":1,"file_name":"b","source":{"type":"demo","scene":3},"format":null})",
         R"({"op":"relink","id":1,"file_name":"b","source":{"type":"demo","scene":3}})"},
        {R"({"op":"setContent","id":1,"width":1,"height":2,"file_size":3})",
         R"({"op":"setContent","id":1,"width":1,"height":2,"file_size":3,"content_hash":null})"},
        {R"({"op":"setBrowsed","folder":"/a","at":"t","other":1})",
         R"({"op":"setBrowsed","folder":"/a","at":"t"})"},
        // Positional arrays: every field, in order.
        {R"(["setRating",42,3])", R"({"op":"setRating","id":42,"rating":3})"},
        {R"(["relink",1,"b",{"type":"demo","scene":3},null])",
         R"({"op":"relink","id":1,"file_name":"b","source":{"type":"demo","scene":3}})"},
        {R"(["setRating",42])", nullptr},
        {R"(["setRating",42,3,1])", nullptr},
        {R"(["relink",1,"b",{"type":"demo","scene":3}])", nullptr},
        {"[]", nullptr},
        // Tags: exact strings at the top level.
        {R"({"op":"SetRating","id":42,"rating":3})", nullptr},
        {R"({"op":"setRating","op":"setRating","id":42,"rating":3})", nullptr},
        {R"({"id":42,"rating":3})", nullptr},
        {R"({"op":2,"id":42,"rating":3})", nullptr},
        {R"([2,42,3])", nullptr},
        {R"({"op":null,"id":42,"rating":3})", nullptr},
        // Integer tags inside a batch: the kind's index, 0 to 30.
        {R"({"op":"batch","ops":[{"op":2,"id":42,"rating":3}]})",
         R"({"op":"batch","ops":[{"op":"setRating","id":42,"rating":3}]})"},
        {R"({"op":"batch","ops":[[2,42,3],{"op":30,"ops":[]}]})",
         R"({"op":"batch","ops":[{"op":"setRating","id":42,"rating":3},{"op":"batch","ops":[]}]})"},
        {R"({"op":"batch","ops":[{"op":31,"ops":[]}]})", nullptr},
        {R"({"op":"batch","ops":[{"op":-1,"ops":[]}]})", nullptr},
        {R"({"op":"batch","ops":[{"op":"setRating","id":42}]})", nullptr},
        {R"({"op":"batch","ops":null})", nullptr},
        {R"({"op":"batch"})", nullptr},
        // Types and widths.
        {R"({"op":"setRating","id":42,"rating":9})", R"({"op":"setRating","id":42,"rating":9})"},
        {R"({"op":"setRating","id":42,"rating":255})", R"({"op":"setRating","id":42,"rating":255})"},
        {R"({"op":"setRating","id":42,"rating":256})", nullptr},
        {R"({"op":"setRating","id":42,"rating":-1})", nullptr},
        {R"({"op":"setRating","id":42,"rating":3.5})", nullptr},
        {R"({"op":"setRating","id":42,"rating":3e0})", nullptr},
        {R"({"op":"setRating","id":42,"rating":"3"})", nullptr},
        {R"({"op":"setRating","id":42,"rating":3,"rating":3})", nullptr},
        {R"({"op":"setRating","id":null,"rating":3})", nullptr},
        {R"({"op":"setRating","id":"42","rating":3})", nullptr},
        {R"({"op":"removePhoto","id":18446744073709551615})",
         R"({"op":"removePhoto","id":18446744073709551615})"},
        {R"({"op":"removePhoto","id":18446744073709551616})", nullptr},
        {R"({"op":"setDeleted","id":1,"deleted":1})", nullptr},
        {R"({"op":"setStack","id":1,"photos":[1,2],"collapsed":0})", nullptr},
        {R"({"op":"setStack","id":1,"photos":[1,2],"collapsed":"true"})", nullptr},
        {R"({"op":"setStack","id":1,"photos":[1,2]})", nullptr},
        {R"({"op":"setContent","id":1,"width":4294967296,"height":2,"file_size":3})", nullptr},
        {R"({"op":"setAlbumRules","id":1,"rules":null})", nullptr},
        {R"({"op":"setAlbumRules","id":1})", nullptr},
        {R"({"op":"setAlbumRules","id":1,"rules":"x"})", nullptr},
        {R"({"op":"renameAlbum","id":1,"Name":"x"})", nullptr},
        {R"({"op":"addPhoto"})", nullptr},
        {R"({"op":"addPhoto","photo":null})", nullptr},
        {R"({"op":"setLabelName","name":"x"})", nullptr},
        // Only an operation, and only white space after it.
        {R"("setRating")", nullptr},
        {"42", nullptr},
        {"null", nullptr},
        {"true", nullptr},
        {R"({"op":"removePhoto","id":1}{"op":"removePhoto","id":1})", nullptr},
        {R"({"op":"removePhoto","id":1},)", nullptr},
        {R"({"op":"removePhoto","id":1)", nullptr},
    };
    for (const Case& c : cases) {
        auto op = Op::deserialize(c.text);
        if (c.written == nullptr) {
            // The setDevelop text is readable; its nullptr stands for a check made elsewhere, in
            // MissingRecordMembersTakeTheirDefaults. The skip goes by the opening of the text, so
            // it applies to any setDevelop row with a nullptr.
            if (std::string_view(c.text).starts_with(R"({"op":"setDevelop")")) continue;
            // The operation is written into the message only if there is one, because a failed
            // result has no value to dereference.
            EXPECT_FALSE(op) << c.text << " read as " << (op ? op->to_json() : "");
        } else {
            ASSERT_TRUE(op) << c.text << ": " << op.error().message;
            EXPECT_EQ(op->to_json(), c.written) << c.text;
        }
    }
}

// Follows up the setDevelop text that ReadingRules skips. That text cannot be listed there with a
// short expected form, because writing it spells out the default settings.
TEST(OpJson, MissingRecordMembersTakeTheirDefaults) {
    // A develop change without "edited" has none; its settings read with the settings' own defaults.
    auto dev = Op::deserialize(R"({"op":"setDevelop","id":1,"settings":{},"label":"x"})");
    ASSERT_TRUE(dev) << dev.error().message;
    const auto* d = dev->get_if<Op::SetDevelop>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->edited, std::nullopt);
    // The handle must be set before the next line looks through it: empty settings in the text
    // give default settings, not a null handle.
    ASSERT_TRUE(d->settings);
    EXPECT_EQ(*d->settings, DevelopSettings{});
    // Only the end is compared, which leaves the text of the settings out of this test. The
    // missing "edited" is written back as null.
    EXPECT_TRUE(dev->to_json().ends_with(R"(,"label":"x","edited":null})"));

    // A photo record read as far as the photo reader allows: its required members must be there.
    EXPECT_FALSE(Op::deserialize(R"({"op":"addPhoto","photo":{"id":3}})"));
}

// {"op":"batch","ops":[ … ]} nested `batches` times around `leaf`.
std::string nested(std::size_t batches, const std::string& leaf) {
    std::string text;
    // Each round opens two levels, the batch object and its list, so the leaf starts below 2 ×
    // batches levels.
    for (std::size_t i = 0; i < batches; ++i) text += R"({"op":"batch","ops":[)";
    text += leaf;
    for (std::size_t i = 0; i < batches; ++i) text += "]}";
    return text;
}

// Pins the limit of 127 open levels from both sides, for reading and for operations built in
// memory. Objects and arrays count alike, and so do levels inside a value that is going to be
// skipped.
TEST(OpJson, NestingLimit) {
    // 63 batches take 126 levels; the leaf's own object is the 127th.
    const std::string leaf = R"({"op":"removePhoto","id":1})";
    const std::string deepest = nested(63, leaf);
    auto op = Op::deserialize(deepest);
    ASSERT_TRUE(op) << op.error().message;
    EXPECT_EQ(op->to_json(), deepest);
    // The check on operations in memory must agree with the reader: what can be read at the
    // deepest level can also be stored.
    EXPECT_EQ(find_unstorable(*op), std::nullopt);

    // A 128th level fails, wherever it is opened: an empty list inside the leaf, or an unknown key.
    EXPECT_FALSE(Op::deserialize(nested(63, R"({"op":"setAlbumPhotos","id":1,"photos":[]})")));
    // One batch fewer leaves room: 62 batches take 124 levels, the leaf's object is the 125th and
    // its empty list the 126th. With 63 batches that list would be the 128th.
    EXPECT_TRUE(Op::deserialize(nested(62, R"({"op":"setAlbumPhotos","id":1,"photos":[]})")));
    // The operation's own object is the first level, so 126 arrays under the unknown key reach 127
    // and are read, while 127 arrays reach 128 and fail.
    const std::string arrays126 = std::string(126, '[') + std::string(126, ']');
    const std::string arrays127 = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(Op::deserialize(R"({"op":"removePhoto","id":1,"x":)" + arrays126 + "}"));
    EXPECT_FALSE(Op::deserialize(R"({"op":"removePhoto","id":1,"x":)" + arrays127 + "}"));

    // An operation built in memory that would open a 128th level is refused before it is applied.
    Op deep = Op::RemovePhoto{PhotoId{1}};
    // Each round moves the operation so far into a new batch. After 64 rounds the batches alone
    // take 128 levels, one more than the limit, before the leaf's object is counted.
    for (int i = 0; i < 64; ++i) deep = Op{Op::Batch{{std::move(deep)}}};
    ASSERT_TRUE(find_unstorable(deep));
    Catalog c;
    // The photo that the innermost operation would remove is really there, so a missing photo is
    // no ground for the refusal, and finding it afterwards shows that nothing was applied.
    c.photos[PhotoId{1}] = std::make_shared<Photo>(sample_photo());
    auto refused = c.apply(std::move(deep));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, CatalogError::Kind::Invalid);
    EXPECT_TRUE(c.photos.contains(PhotoId{1}));
}

// Checks the two sides of clone: a copy equals its source and shares the large records with it,
// but a change to the copy must not reach the source.
TEST(OpJson, CopiesShareSettingsAndCompareByContent) {
    const std::vector<Row> rows = kind_rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Op copy = rows[i].op.clone();
        EXPECT_EQ(copy, rows[i].op);
        for (std::size_t j = 0; j < rows.size(); ++j)
            if (rows[i].text != rows[j].text) {
                // Compares each pair of rows in both directions. Rows with different texts must
                // differ as operations, so a member left out of the comparison shows up where two
                // rows differ only in it, such as the two SetLabel rows.
                EXPECT_NE(rows[i].op, rows[j].op) << rows[i].text << " / " << rows[j].text;
            }
    }
    DevelopSettings dev;
    dev.light.exposure = 1.0;
    const Op a = Op::SetDevelop{PhotoId{1}, make_settings(dev), "x", std::nullopt};
    const Op b = a.clone();
    // Compares the raw pointers, since comparing the settings themselves would also succeed for a
    // deep copy.
    EXPECT_EQ(a.get_if<Op::SetDevelop>()->settings.get(), b.get_if<Op::SetDevelop>()->settings.get());
    // Settings compare by content, not by handle.
    const Op c = Op::SetDevelop{PhotoId{1}, make_settings(dev), "x", std::nullopt};
    EXPECT_EQ(a, c);
    // The added photo is shared until a copy changes it, which changes a copy of its own.
    Op add = Op::AddPhoto{sample_photo()};
    Op add_copy = add.clone();
    EXPECT_EQ(add.get_if<Op::AddPhoto>()->photo.handle(), add_copy.get_if<Op::AddPhoto>()->photo.handle());
    // edit() has to detach the copy from the shared photo before it hands out something writable;
    // otherwise the rating of 5 would show up in the original as well.
    add_copy.get_if<Op::AddPhoto>()->photo.edit().rating = 5;
    EXPECT_EQ(add.get_if<Op::AddPhoto>()->photo->rating, 3);
    EXPECT_NE(add, add_copy);
}

// The debug form differs from the JSON in ways these rows pin down: ids carry their type's name,
// optionals read None or Some(...), and "restore" is shown even when false. In strings, quotes and
// backslashes are escaped, and a newline or a stray byte such as 0xFF becomes \x and two hex
// digits, while valid accented letters stay as they are.
TEST(OpJson, DebugTexts) {
    struct Case {
        Op op;
        const char* text;
    };
    const Case cases[] = {
        {Op::SetRating{PhotoId{42}, 3}, "SetRating { id: PhotoId(42), rating: 3 }"},
        {Op::SetLabel{PhotoId{1}, std::nullopt}, "SetLabel { id: PhotoId(1), label: None }"},
        {Op::SetLabel{PhotoId{1}, ColorLabel::Blue}, "SetLabel { id: PhotoId(1), label: Some(Blue) }"},
        {Op::MoveAlbum{AlbumId{3}, AlbumId{1}}, "MoveAlbum { id: AlbumId(3), parent: Some(AlbumId(1)) }"},
        {Op::SetStack{StackId{5}, {PhotoId{1}, PhotoId{2}}, true},
         "SetStack { id: StackId(5), photos: [PhotoId(1), PhotoId(2)], collapsed: true, restore: false }"},
        {Op::SetAlbumPhotos{AlbumId{2}, {PhotoId{1}}, true},
         "SetAlbumPhotos { id: AlbumId(2), photos: [PhotoId(1)], restore: true }"},
        {Op::SetFile{PhotoId{1}, "a \"b\"\\", Source::demo(2)},
         R"(SetFile { id: PhotoId(1), file_name: "a \"b\"\\", source: Demo { scene: 2 } })"},
        {Op::SetBrowsed{"/x\n\xFF", std::nullopt}, R"(SetBrowsed { folder: "/x\x0A\xFF", at: None })"},
        {Op::Batch{}, "Batch { ops: [] }"},
        {Op::Batch{{Op::RemoveStack{StackId{1}}, Op::SetFlag{PhotoId{2}, Flag::Reject}}},
         "Batch { ops: [RemoveStack { id: StackId(1) }, SetFlag { id: PhotoId(2), flag: Reject }] }"},
        {Op::SetAnalysis{PhotoId{1}, Analysis{0.5F, 0.0F, std::nullopt, false}},
         "SetAnalysis { id: PhotoId(1), analysis: Some(Analysis { sharpness: 0.5, clipped: 0.0, group: None, "
         "best: false }) }"},
    };
    for (const Case& c : cases) EXPECT_EQ(debug_text(c.op), c.text);
    // Smart-album rules show the filter's own debug text.
    auto rules = std::make_shared<Filter>();
    rules->rating = 4;
    // The expected text is put together from the filter's own output, so a new filter member does
    // not break this check.
    EXPECT_EQ(debug_text(Op::SetAlbumRules{AlbumId{4}, rules}),
              "SetAlbumRules { id: AlbumId(4), rules: " + debug_text(*rules) + ", restore: false }");
    // Records nest in the same form; different records never read alike.
    const std::string add = debug_text(Op::AddPhoto{sample_photo()});
    // Only the start is compared; the rest of the record is long and would tie this test to each
    // photo member.
    EXPECT_TRUE(
        add.starts_with("AddPhoto { photo: Photo { id: PhotoId(7), source: File { path: "
                        "\"/home/ana/Pictures/été/a.cr3\" }, file_name: \"a.cr3\", kind: Raw,"))
        << add;
    Photo other = sample_photo();
    // A single trailing space is the only difference, and it has to remain visible in the text.
    other.meta.title = "Lac ";
    EXPECT_NE(debug_text(Op::AddPhoto{other}), add);
}

}  // namespace
}  // namespace vm::catalog
