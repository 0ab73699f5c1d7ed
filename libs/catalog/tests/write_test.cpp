// Byte-exact compact text of the catalog records.
#include <gtest/gtest.h>

#include <catalog/json.hpp>
#include <cmath>
#include <develop/schema.hpp>
#include <json/schema.hpp>
#include <limits>
#include <string>

namespace vm::catalog {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace write_test {
namespace {

const std::string kDefaultSettings = json::to_compact(DevelopSettings{});

Photo new_photo() {
    return Photo::make(PhotoId{1}, Source::file("/p/a.jpg"), "a.jpg", "jpg", 4000, 3000,
                       "2024-05-17T09:05:03");
}

const std::string kEmptyMeta =
    R"({"camera":"","lens":"","focal_mm":null,"aperture":null,"shutter":"","iso":null,"location":"","city":"",)"
    R"("state":"","country":"","gps":null,"title":"","caption":"","alt_text":"","extended_description":"",)"
    R"("copyright":"","creator":"","keywords":[]})";

TEST(CatalogWrite, NewPhotoRecord) {
    const std::string expected =
        R"({"id":1,"source":{"type":"file","path":"/p/a.jpg"},"file_name":"a.jpg","kind":"image","format":"jpg",)"
        R"("width":4000,"height":3000,"file_size":0,"captured":null,"imported":"2024-05-17T09:05:03","meta":)" +
        kEmptyMeta + R"(,"rating":0,"flag":"none","label":null,"develop":)" + kDefaultSettings +
        R"(,"edited":null,"versions":[],"history":[],"deleted":false,"duration":null,"as_shot_wb":null})";
    EXPECT_EQ(to_compact(new_photo()), expected);
}

TEST(CatalogWrite, LocalPhotoEndsWithBaseline) {
    Photo p = new_photo();
    p.local = true;
    p.local_baseline = 18446744073709551615ULL;
    const std::string text = to_compact(p);
    EXPECT_NE(text.find(R"("deleted":false,"local":true,"duration":null)"), std::string::npos);
    EXPECT_TRUE(text.ends_with(R"("as_shot_wb":null,"local_baseline":18446744073709551615})")) << text;
}

TEST(CatalogWrite, OptionalMembersInOrder) {
    Photo p = new_photo();
    p.content_hash = "00ff";
    p.copy_of = PhotoId{7};
    p.copy_name = "Copy 1";
    p.import_look = make_settings(DevelopSettings{});
    p.analysis = Analysis{0.1F, 0.000001F, std::nullopt, true};
    p.preview_only = "unsupported";
    const std::string text = to_compact(p);
    const std::string tail =
        R"("as_shot_wb":null,"content_hash":"00ff","copy_of":7,"copy_name":"Copy 1","import_look":)" +
        kDefaultSettings +
        R"(,"analysis":{"sharpness":0.1,"clipped":0.000001,"group":null,"best":true},)"
        R"("preview_only":"unsupported"})";
    EXPECT_TRUE(text.ends_with(tail)) << text;
}

TEST(CatalogWrite, NumberForms) {
    Photo p = new_photo();
    p.duration = 0.000001;
    p.meta.focal_mm = 0.000001F;
    p.meta.aperture = 50.0F;
    p.meta.gps = std::pair{1e16, -0.0};
    p.as_shot_wb = std::pair{std::numeric_limits<double>::quiet_NaN(), 0.1 + 0.2};
    const std::string text = to_compact(p);
    EXPECT_NE(text.find(R"("duration":1e-6)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("focal_mm":0.000001,"aperture":50.0)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("gps":[1e+16,-0.0])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("as_shot_wb":[null,0.30000000000000004])"), std::string::npos) << text;

    Analysis a{5.6F, std::numeric_limits<float>::infinity(), 4294967295U, false};
    EXPECT_EQ(to_compact(a), R"({"sharpness":5.6,"clipped":null,"group":4294967295,"best":false})");
}

TEST(CatalogWrite, TextEscapes) {
    Meta m;
    m.title = "a\tb\nc\"d\\e\x01/\xC3\xA9\x7F";
    m.keywords = {"x\x1F"};
    const std::string text = to_compact(m);
    EXPECT_NE(text.find(R"("title":"a\tb\nc\"d\\e\u0001/)"
                        "\xC3\xA9\x7F"
                        R"(")"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("keywords":["x\u001f"])"), std::string::npos) << text;
}

TEST(CatalogWrite, MetaOmissions) {
    Meta m;
    EXPECT_EQ(to_compact(m), kEmptyMeta);
    m.copyright_status = CopyrightStatus::PublicDomain;
    m.usage_terms = "terms";
    m.copyright_url = "https://example.org/r";
    m.regions.push_back(
        Region{geom::Rect{0.0, 0.5, 1.0, 1.0}, RegionKind::make_other("tree"), "n", std::nullopt});
    m.regions.push_back(Region{geom::Rect{}, RegionKind::named(RegionKind::Tag::BarCode), std::nullopt, "d"});
    const std::string text = to_compact(m);
    EXPECT_TRUE(text.ends_with(
        R"("copyright":"","copyright_status":"publicDomain","usage_terms":"terms",)"
        R"("copyright_url":"https://example.org/r","creator":"","keywords":[],"regions":[)"
        R"({"rect":{"x0":0.0,"y0":0.5,"x1":1.0,"y1":1.0},"kind":{"Other":"tree"},"name":"n","description":null},)"
        R"({"rect":{"x0":0.0,"y0":0.0,"x1":0.0,"y1":0.0},"kind":"BarCode","name":null,"description":"d"}]})"))
        << text;
}

TEST(CatalogWrite, AlbumsStacksSources) {
    Album a;
    a.id = AlbumId{2};
    a.name = "Trip";
    EXPECT_EQ(to_compact(a),
              R"({"id":2,"name":"Trip","parent":null,"folder":false,"photos":[],"cover":null})");
    a.parent = AlbumId{1};
    a.photos = {PhotoId{3}, PhotoId{3}};
    a.cover = PhotoId{3};
    a.quick = true;
    a.order = 0;
    EXPECT_EQ(
        to_compact(a),
        R"({"id":2,"name":"Trip","parent":1,"folder":false,"photos":[3,3],"cover":3,"quick":true,"order":0})");
    EXPECT_EQ(to_compact(Stack{StackId{4}, {PhotoId{9}}, true}), R"({"id":4,"photos":[9],"collapsed":true})");
    EXPECT_EQ(to_compact(Source::demo(3)), R"({"type":"demo","scene":3})");
    EXPECT_EQ(to_compact(Source::file("C:\\x")), R"({"type":"file","path":"C:\\x"})");
}

TEST(CatalogWrite, MapsInKeyOrder) {
    StackMap stacks;
    for (const std::uint64_t id : {10ULL, 9ULL, 100ULL, 18446744073709551615ULL}) {
        stacks.emplace(StackId{id}, Stack{StackId{id}, {}, false});
    }
    EXPECT_EQ(to_compact(stacks),
              R"({"9":{"id":9,"photos":[],"collapsed":false},"10":{"id":10,"photos":[],"collapsed":false},)"
              R"("100":{"id":100,"photos":[],"collapsed":false},)"
              R"("18446744073709551615":{"id":18446744073709551615,"photos":[],"collapsed":false}})");
    LabelNames names;
    names[ColorLabel::Blue] = "Client";
    names[ColorLabel::Red] = "Urgent";
    EXPECT_EQ(to_compact(names), R"({"red":"Urgent","blue":"Client"})");
    EXPECT_EQ(to_compact(LabelNames{}), "{}");
    EXPECT_EQ(to_compact(PhotoMap{}), "{}");
}

TEST(CatalogWrite, InvalidUtf8NeverWrittenRaw) {
    Photo p = new_photo();
    p.source = Source::file("/p/\xFF\xFEname.jpg");
    const std::string text = to_compact(p);
    EXPECT_NE(text.find("/p/\xEF\xBF\xBD\xEF\xBF\xBDname.jpg"), std::string::npos) << text;
    json::Lexer lx(text);
    EXPECT_TRUE(read_photo(lx));
}

// Settings texts that are not UTF-8 are refused by the storability check; a snapshot written anyway
// holds U+FFFD in their place and opens again.
TEST(CatalogWrite, SnapshotWithUnstorableSettingsTextsReadsBack) {
    DevelopSettings s;
    s.profile.id = "vm.caf\xE9";
    s.masks.resize(1);
    s.masks[0].name = "bad \xff name";
    Photo p = new_photo();
    p.develop = make_settings(s);
    p.history.push_back(HistoryStep{"mask", make_settings(s)});
    ASSERT_EQ(find_unstorable(p), "develop.profile.id is not valid UTF-8");

    PhotoMap photos;
    photos.emplace(p.id, std::make_shared<const Photo>(p));
    std::string snapshot;
    json::StreamSink sink([&](std::string_view bytes) -> json::Status {
        snapshot.append(bytes);
        return {};
    });
    json::Writer<json::StreamSink> w(sink);
    write(w, photos);
    ASSERT_TRUE(sink.flush());

    json::Lexer lx(snapshot);
    auto back = read_photo_map(lx);
    ASSERT_TRUE(back) << back.error().to_string();
    ASSERT_TRUE(lx.finish());
    const Photo& q = *back->at(p.id);
    EXPECT_EQ(q.develop->profile.id, "vm.caf\xEF\xBF\xBD");
    EXPECT_EQ(q.develop->masks[0].name, "bad \xEF\xBF\xBD name");
    EXPECT_EQ(q.history[0].settings->masks[0].name, "bad \xEF\xBF\xBD name");
    EXPECT_EQ(find_unstorable(q), std::nullopt);
}

// A sink that fails on its n-th write.
struct FailingOutput {
    int fail_at;
    int calls = 0;
    std::string* seen;
    json::Status operator()(std::string_view bytes) {
        if (++calls == fail_at) return json::fail(std::string("disk full"));
        seen->append(bytes);
        return {};
    }
};

TEST(CatalogWrite, SnapshotStreamMatchesBufferAndKeepsTheFirstError) {
    PhotoMap photos;
    for (std::uint64_t i = 1; i <= 40; ++i) {
        Photo p = new_photo();
        p.id = PhotoId{i};
        p.meta.title = std::string(300, 'x');
        photos.emplace(p.id, std::make_shared<const Photo>(std::move(p)));
    }
    const std::string expected = to_compact(photos);

    std::string streamed;
    {
        json::StreamSink sink(FailingOutput{0, 0, &streamed}, 4096);
        json::Writer<json::StreamSink> w(sink);
        write(w, photos);
        ASSERT_TRUE(sink.flush());
    }
    EXPECT_EQ(streamed, expected);

    std::string partial;
    json::StreamSink sink(FailingOutput{1, 0, &partial}, 4096);
    json::Writer<json::StreamSink> w(sink);
    write(w, photos);
    auto st = sink.flush();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "disk full");
    EXPECT_TRUE(partial.empty());
}

}  // namespace
}  // namespace write_test
}  // namespace vm::catalog
