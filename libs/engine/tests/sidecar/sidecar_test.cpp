// XMP sidecars: naming, reading, the packet and its merge into existing files.
#include <gtest/gtest.h>

#include <catalog/op.hpp>
#include <develop/json.hpp>
#include <engine/session/session.hpp>
#include <engine/sidecar/naming.hpp>
#include <engine/sidecar/read.hpp>
#include <engine/sidecar/write.hpp>
#include <filesystem>
#include <fstream>
#include <meta/containers.hpp>
#include <meta/xmp.hpp>
#include <span>

namespace vm::engine::sidecar {
namespace {

namespace fs = std::filesystem;

// Owns a temporary directory for the length of one test. Everything put in it goes when the object
// is destroyed, so a path from put or at is of use only while the object lives.
struct SidecarDir {
    fs::path path;
    SidecarDir() {
        // mkdtemp writes the generated name over the six X's, so this must be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/vm-sidecar-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~SidecarDir() {
        // The overload with an error code reports a failed removal without throwing, which a
        // destructor must not do.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string put(const std::string& name, std::string_view bytes = "x") const {
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before its path is returned. A file already under that name is overwritten.
        std::ofstream(path / name, std::ios::binary) << bytes;
        return (path / name).string();
    }
    std::string at(const std::string& name) const { return (path / name).string(); }
};

// Reads the file byte for byte. One that can't be opened gives an empty string, not an error.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

catalog::Photo file_photo(std::uint64_t id, std::string path,
                          catalog::MediaKind kind = catalog::MediaKind::Image) {
    // The name must be taken before the next statement moves the path away. Computing it inside
    // that call would not do, because the order in which arguments are evaluated is not fixed.
    const std::string name = fs::path(path).filename().string();
    auto p = catalog::Photo::make(catalog::PhotoId{id}, catalog::Source::file(std::move(path)), name, "jpeg",
                                  60, 40, "2026-01-20T10:00:00");
    p.kind = kind;
    return p;
}

// ASSERT_TRUE needs a function that returns void. When it fails it leaves only this helper; the
// calling test is marked as failed but runs on.
void add_to(catalog::Catalog& cat, catalog::Photo p) {
    ASSERT_TRUE(cat.apply(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
}

// Photos 1 and 2 compete for one stem, 3 and 4 for another, while 5 and 6 are one file and its
// virtual copy. The owner of a stem may use the short name and the others get the full one.
TEST(SidecarNaming, SharedStemsHaveOneOwner) {
    catalog::Catalog cat;
    add_to(cat, file_photo(1, "/a/IMG_1.JPG"));
    add_to(cat, file_photo(2, "/a/IMG_1.CR3", catalog::MediaKind::Raw));
    add_to(cat, file_photo(3, "/a/IMG.tif"));
    add_to(cat, file_photo(4, "/a/IMG.jpg"));
    add_to(cat, file_photo(5, "/a/solo.CR3", catalog::MediaKind::Raw));
    auto copy = file_photo(6, "/a/solo.CR3", catalog::MediaKind::Raw);
    copy.copy_of = catalog::PhotoId{5};
    add_to(cat, copy);
    const auto owners = StemOwners::of(cat);
    // One entry for each contested stem: IMG_1 (photos 1 and 2) and IMG (photos 3 and 4). The stem
    // solo has none, since its second photo is a copy.
    EXPECT_EQ(owners.owners().size(), 2U);
    auto naming = [&](std::uint64_t id) {
        return owners.naming(*cat.photo(catalog::PhotoId{id}), SidecarNaming::Stem);
    };
    EXPECT_EQ(naming(2), SidecarNaming::Stem);  // the raw file keeps IMG_1.xmp
    EXPECT_EQ(naming(1), SidecarNaming::Full);  // the JPEG writes IMG_1.JPG.xmp
    EXPECT_EQ(naming(4), SidecarNaming::Stem);  // a/img.jpg sorts before a/img.tif
    EXPECT_EQ(naming(3), SidecarNaming::Full);
    EXPECT_EQ(naming(5), SidecarNaming::Stem);  // a virtual copy is never counted
    // Photo 2 owns its stem, yet a request for full names is still followed: ownership matters
    // only when stem names are asked for.
    EXPECT_EQ(owners.naming(*cat.photo(catalog::PhotoId{2}), SidecarNaming::Full), SidecarNaming::Full);
    EXPECT_EQ(sidecar_path("/a/IMG_1.CR3", SidecarNaming::Stem), "/a/IMG_1.xmp");
    EXPECT_EQ(sidecar_path("/a/IMG_1.CR3", SidecarNaming::Full), "/a/IMG_1.CR3.xmp");
    // The key folds case beyond ASCII: the bytes C3 89 (É) become C3 A9 (é). sidecar_path above
    // keeps the case, so the key serves for comparing and not as a file name.
    EXPECT_EQ(stem_key("/a/\xC3\x89T\xC3\x89.CR3"), "/a/\xC3\xA9t\xC3\xA9.xmp");
}

// The order of the steps matters: each file put here must win over those already present when full
// names are preferred. IMG_1.XMP and IMG_1.xmp have to be two files, so the temporary directory
// must be on a case-sensitive file system.
TEST(SidecarNaming, FindsEitherNamingAndCase) {
    SidecarDir dir;
    const std::string photo = dir.put("IMG_1.CR3");
    EXPECT_FALSE(find_sidecar(photo, SidecarNaming::Full));
    const std::string upper = dir.put("IMG_1.XMP");
    EXPECT_EQ(find_sidecar(photo, SidecarNaming::Full), upper);
    const std::string stem = dir.put("IMG_1.xmp");
    EXPECT_EQ(find_sidecar(photo, SidecarNaming::Full), stem);
    const std::string full = dir.put("IMG_1.CR3.XMP");
    // The preferred naming counts before the case of the extension: IMG_1.CR3.XMP wins over the
    // lower-case IMG_1.xmp.
    EXPECT_EQ(find_sidecar(photo, SidecarNaming::Full), full);
    EXPECT_EQ(find_sidecar(photo, SidecarNaming::Stem), stem);
    fs::create_directory(dir.at("IMG_2.xmp"));
    EXPECT_FALSE(find_sidecar(dir.put("IMG_2.jpg"), SidecarNaming::Stem));  // a folder is no sidecar
}

// Wraps the attributes and the body in a single rdf:Description. Only the prefixes xmp, vm, crs
// and exif are declared besides x and rdf, so a body that uses another one must declare it itself.
std::string packet_with(std::string_view attrs, std::string_view body = "") {
    return std::string(
               R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
               R"(<rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" )"
               R"(xmlns:vm="http://ns.velmora.app/vm/1.0/" xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/" )"
               R"(xmlns:exif="http://ns.adobe.com/exif/1.0/" )") +
           std::string(attrs) + ">" + std::string(body) + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

TEST(SidecarRead, RatingFlagAndLabelPrecedence) {
    struct Row {
        std::string_view attrs;
        std::optional<std::uint8_t> rating;
        std::optional<catalog::Flag> flag;
        // The outer optional is empty when the packet has no label at all; an outer value with an
        // empty inner one means that a label is there but names no colour.
        std::optional<std::optional<catalog::ColorLabel>> label;
    };
    using catalog::ColorLabel;
    using catalog::Flag;
    // A rating of -1 reads as 0 with a reject flag, and 7 is cut to 5. An explicit vm:flag
    // overrides the flag that the rating implies, and an unknown one is ignored. Label text is
    // trimmed before it is matched. The last two rows spell out the inner optional, because a
    // plain nullopt would leave the outer one empty and mean "no label given".
    const Row rows[] = {
        {R"(xmp:Rating="3")", 3, std::nullopt, std::nullopt},
        {R"(xmp:Rating="-1")", 0, Flag::Reject, std::nullopt},
        {R"(xmp:Rating="7")", 5, std::nullopt, std::nullopt},
        {R"(xmp:Rating="-1" vm:flag="pick")", 0, Flag::Pick, std::nullopt},
        {R"(vm:flag="nonsense")", std::nullopt, std::nullopt, std::nullopt},
        {R"(xmp:Label=" Green ")", std::nullopt, std::nullopt, ColorLabel::Green},
        {R"(xmp:Label="")", std::nullopt, std::nullopt, std::optional<ColorLabel>()},
        {R"(xmp:Label="Approved")", std::nullopt, std::nullopt, std::optional<ColorLabel>()},
    };
    for (const auto& r : rows) {
        auto d = parse_sidecar(packet_with(r.attrs), false);
        ASSERT_TRUE(d) << r.attrs;
        EXPECT_EQ(d->rating, r.rating) << r.attrs;
        EXPECT_EQ(d->flag, r.flag) << r.attrs;
        EXPECT_EQ(d->label, r.label) << r.attrs;
    }
    // Broken XML fails the parse as a whole, unlike a readable packet with unknown values, which
    // only leaves fields empty.
    EXPECT_FALSE(parse_sidecar("<x:xmpmeta", false));
}

TEST(SidecarRead, MergeKeepsWhatTheSidecarDoesNotSay) {
    auto photo = file_photo(1, "/a/x.jpg");
    photo.captured = "2020-01-01T00:00:00";
    photo.label = catalog::ColorLabel::Red;
    photo.meta.title = "kept";
    develop::DevelopSettings changed;
    changed.light.exposure = 1.0F;
    // The compact form is JSON with double quotes in it, so the packet below puts the attribute in
    // single quotes.
    const std::string settings = develop::to_compact(changed);

    auto d = parse_sidecar(packet_with(R"(exif:DateTimeOriginal="2010-05-05T05:05:05" vm:settings=')" +
                                       settings + R"(' crs:Exposure2012="+1.0")"),
                           true);
    ASSERT_TRUE(d);
    catalog::Photo copy = photo;
    // merge_into returns whether the photo changed, and the time passed in becomes its edited time
    // only then.
    EXPECT_TRUE(merge_into(copy, *d, "2026-02-02T00:00:00"));
    // The packet says 2010, but a capture time the photo already has is kept. The end of this test
    // shows that it fills an empty one.
    EXPECT_EQ(copy.captured, photo.captured);
    EXPECT_EQ(copy.label, photo.label);
    EXPECT_EQ(copy.meta.title, "kept");
    EXPECT_EQ(*copy.develop, changed);
    EXPECT_EQ(copy.edited, "2026-02-02T00:00:00");
    // The same settings again change nothing.
    EXPECT_FALSE(merge_into(copy, *d, "2026-03-03T00:00:00"));
    EXPECT_EQ(copy.edited, "2026-02-02T00:00:00");

    // An invalid vm:settings is ignored; the camera-raw values then give partial settings, applied over
    // the photo's own at full strength.
    auto bad = parse_sidecar(packet_with(R"(vm:settings="{not json" crs:Exposure2012="+1.0")"), true);
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->develop);
    ASSERT_TRUE(bad->develop_patch);
    catalog::Photo crs_copy = photo;
    develop::DevelopSettings own;
    own.light.contrast = 20.0;
    crs_copy.develop = catalog::make_settings(own);
    EXPECT_TRUE(merge_into(crs_copy, *bad, "t2"));
    // The patch touches only the values it names: exposure comes from the packet and contrast
    // stays at the photo's own 20.
    EXPECT_DOUBLE_EQ(crs_copy.develop->light.exposure, 1.0);
    EXPECT_DOUBLE_EQ(crs_copy.develop->light.contrast, 20.0);
    EXPECT_EQ(crs_copy.edited, "t2");
    EXPECT_FALSE(merge_into(crs_copy, *bad, "t3"));
    // Camera-raw values marked as already applied give none.
    auto applied = parse_sidecar(packet_with(R"(crs:AlreadyApplied="True" crs:Exposure2012="+1.0")"), true);
    ASSERT_TRUE(applied);
    EXPECT_FALSE(applied->develop_patch);
    // The merges above worked on copies, so this photo still has its first values, and only its
    // capture time is taken away here.
    photo.captured.reset();
    EXPECT_TRUE(merge_into(photo, *d, "t"));
    EXPECT_EQ(photo.captured, "2010-05-05T05:05:05");
}

TEST(SidecarWrite, PacketOfAPlainPhoto) {
    catalog::Catalog cat;
    auto photo = file_photo(1, "/a/x.jpg");
    // A location of nothing but spaces counts as empty, so neither of its two properties may
    // appear in the packet.
    photo.meta.location = "   ";
    const std::string packet = sidecar_packet(photo, cat);
    auto parsed = meta::parse_xmp(packet);
    ASSERT_TRUE(parsed) << packet;
    EXPECT_EQ(parsed->metadata.software, "Orvane Kestrane Ruzidav");
    // An unset rating and flag are written out as 0 and none, while an unset label or location is
    // left out altogether.
    EXPECT_EQ(parsed->props.at("xmp:Rating").front(), "0");
    EXPECT_EQ(parsed->settings, develop::to_compact(*photo.develop));
    EXPECT_EQ(parsed->props.at("vm:flag").front(), "none");
    EXPECT_FALSE(parsed->props.contains("vm:location"));
    EXPECT_FALSE(parsed->props.contains("Iptc4xmpCore:Location"));
    EXPECT_FALSE(parsed->props.contains("xmp:Label"));

    photo.label = catalog::ColorLabel::Blue;
    // The photo is never added to this catalog. The packet takes the label's name from the
    // catalog, so renaming blue changes the text written for it.
    ASSERT_TRUE(cat.apply(catalog::Op{catalog::Op::SetLabelName{catalog::ColorLabel::Blue, "Sky"}}));
    photo.meta.location = "Pier";
    auto again = meta::parse_xmp(sidecar_packet(photo, cat));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->props.at("xmp:Label").front(), "Sky");
    EXPECT_EQ(again->props.at("vm:location").front(), "Pier");
}

// sidecar_contents returns the text to write and does not write the sidecar itself. It can take
// the packet as it is, merge it into the existing file, or copy that file aside first.
TEST(SidecarWrite, ContentsMergeOrKeepACopy) {
    SidecarDir dir;
    catalog::Catalog cat;
    auto photo = file_photo(1, dir.at("IMG_1.jpg"));
    photo.rating = 2;
    photo.meta.keywords = {"harbour"};
    const std::string packet = sidecar_packet(photo, cat);
    constexpr std::string_view kStamp = "2026-01-20T10:00:00";

    // Missing or blank: the packet itself.
    auto fresh = sidecar_contents(dir.at("none.xmp"), packet, kStamp);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->text, packet);
    EXPECT_FALSE(fresh->merged);
    // A file of white space alone is treated like a missing one: there is nothing to merge and
    // nothing worth a copy.
    auto blank = sidecar_contents(dir.put("blank.xmp", " \n\t\r\f"), packet, kStamp);
    ASSERT_TRUE(blank);
    EXPECT_FALSE(blank->merged || blank->backup);

    // Another application's sidecar keeps its properties; ours are replaced.
    const std::string foreign = packet_with(
        R"(xmp:Rating="5" crs:Exposure2012="+0.5" exif:DateTimeOriginal="2011-11-11T11:11:11")",
        R"(<dc:subject xmlns:dc="http://purl.org/dc/elements/1.1/"><rdf:Bag><rdf:li>old</rdf:li></rdf:Bag></dc:subject>)");
    auto merged = sidecar_contents(dir.put("foreign.xmp", foreign), packet, kStamp);
    ASSERT_TRUE(merged);
    EXPECT_TRUE(merged->merged);
    auto parsed = meta::parse_xmp(merged->text);
    ASSERT_TRUE(parsed) << merged->text;
    // Comparing the whole list shows that the old value was replaced and not added to: 5 gives way
    // to 2, and the keyword "old" to "harbour".
    EXPECT_EQ(parsed->props.at("xmp:Rating"), std::vector<std::string>{"2"});
    EXPECT_EQ(parsed->props.at("dc:subject"), std::vector<std::string>{"harbour"});
    EXPECT_EQ(parsed->props.at("crs:Exposure2012").front(), "+0.5");
    // This photo has no capture time, so its packet doesn't replace the one the other application
    // wrote.
    EXPECT_EQ(parsed->props.at("exif:DateTimeOriginal").front(), "2011-11-11T11:11:11");

    // Bytes that are not text are copied aside first, under a free name.
    const std::string binary("\xFF\xD8\x00\x01", 4);
    const std::string side = dir.put("IMG_1.xmp", binary);
    auto kept = sidecar_contents(side, packet, kStamp);
    ASSERT_TRUE(kept);
    // The suffix is the stamp without its dashes and colons: 2026-01-20T10:00:00 becomes
    // 20260120T100000.
    EXPECT_EQ(kept->backup, side + ".bak-20260120T100000");
    EXPECT_EQ(slurp(*kept->backup), binary);
    EXPECT_EQ(kept->text, packet);
    // The first call left the binary file in place, so this one meets it again. The backup name is
    // now taken, and -1 is added.
    auto second = sidecar_contents(side, packet, kStamp);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->backup, side + ".bak-20260120T100000-1");
    // Readable text that is not XMP can't be merged either, so it is also copied aside.
    const std::string not_xmp = dir.put("other.xmp", "plain words");
    auto words = sidecar_contents(not_xmp, packet, kStamp);
    ASSERT_TRUE(words);
    EXPECT_TRUE(words->backup);
}

// VM_SAMPLES_DIR must be defined as a string when this is compiled. The tests that use it skip
// themselves if their sample is absent.
fs::path samples_root() {
    return fs::path(VM_SAMPLES_DIR);
}

TEST(SidecarRead, RawFilesFallBackToTheirEmbeddedPacket) {
    const fs::path dng = samples_root() / "raw/dng/exiftool_DNG_canon350d_ljpeg_stripped.dng";
    if (!fs::exists(dng)) GTEST_SKIP() << "no samples at " << samples_root();
    SidecarDir dir;
    const std::string raw_path = dir.at("a.dng");
    fs::copy_file(dng, raw_path);
    const std::string jpeg_path = dir.put("b.jpg", "not a photo");
    engine::Session s;
    auto raw = file_photo(1, raw_path, catalog::MediaKind::Raw);
    ASSERT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{raw}}));
    ASSERT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{file_photo(2, jpeg_path)}}));
    // The result has two layers: the outer one fails on an error, and the inner one is empty when
    // there is nothing to read. Otherwise it holds the operation and the path of the file it was
    // read from.
    auto embedded = s.read_sidecar_op(catalog::PhotoId{1});
    ASSERT_TRUE(embedded);
    ASSERT_TRUE(*embedded);
    EXPECT_EQ((*embedded)->second, raw_path);
    const auto& ops = std::get<catalog::Op::Batch>((*embedded)->first.kind).ops;
    // This has to be an assertion that stops the test, because ops[4] is read next.
    ASSERT_GE(ops.size(), 5U);  // rating, flag, label, metadata, then the capture time it lacked
    EXPECT_EQ(std::get<catalog::Op::SetCaptured>(ops[4].kind).captured, "2005-08-03T18:59:18-04:00");
    // A file without a packet gives nothing; a sidecar beside the raw file wins over its packet.
    EXPECT_FALSE(*s.read_sidecar_op(catalog::PhotoId{2}));
    // This packet is well formed but says nothing, and it still wins: the presence of the sidecar
    // decides, not its contents.
    const std::string side = dir.put("a.xmp",
                                     "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                                     "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>"
                                     "</x:xmpmeta>");
    EXPECT_EQ((*s.read_sidecar_op(catalog::PhotoId{1}))->second, side);
    dir.put("b.xmp", "<broken");
    auto broken = s.read_sidecar_op(catalog::PhotoId{2});
    // A sidecar that can't be parsed is an error whose text starts with its path; it is not passed
    // over as if there were none.
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().to_string().starts_with(dir.at("b.xmp") + ": ")) << broken.error().to_string();
    // No photo has the id 9, which is an error too and not an empty result.
    EXPECT_FALSE(s.read_sidecar_op(catalog::PhotoId{9}));
}

// A picture's own packet is read when it has no sidecar: its rating and texts, but not the camera-raw
// settings embedded in it, which may describe edits its pixels already carry. The sample's packet marks
// them as applied; the copy's mark is renamed away (same length, so the file stays whole).
TEST(SidecarRead, APicturesOwnPacketGivesItsMetadataButNoSettings) {
    const fs::path jpeg = samples_root() / "jpeg/IMG_5910.jpg";
    if (!fs::exists(jpeg)) GTEST_SKIP() << "no samples at " << samples_root();
    SidecarDir dir;
    std::string bytes = slurp(jpeg.string());
    const std::string mark = "crs:AlreadyApplied=";
    const std::size_t at = bytes.find(mark);
    // Stops the test if the mark is absent, since replace throws when given npos as its position.
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, mark.size(), "crs:AlreadyApplieX=");
    const std::string path = dir.put("c.jpg", bytes);
    engine::Session s;
    ASSERT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{file_photo(1, path)}}));
    auto read = s.read_sidecar_op(catalog::PhotoId{1});
    ASSERT_TRUE(read);
    ASSERT_TRUE(*read);
    EXPECT_EQ((*read)->second, path);
    const auto& ops = std::get<catalog::Op::Batch>((*read)->first.kind).ops;
    // Rating, flag, label, metadata and the capture time it lacked; no develop step.
    ASSERT_EQ(ops.size(), 5U);
    // The order of the batch is fixed: rating at 0, flag at 1, label at 2, metadata at 3 and
    // capture time at 4.
    EXPECT_EQ(std::get<catalog::Op::SetRating>(ops[0].kind).rating, 3);
    EXPECT_EQ(std::get<catalog::Op::SetMeta>(ops[3].kind).meta->title, "Squirrel at berkely");
    EXPECT_TRUE(std::holds_alternative<catalog::Op::SetCaptured>(ops[4].kind));
    // Read as a sidecar, the same packet carries settings.
    auto packet = meta::embedded(std::span<const std::uint8_t>(
                                     reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
                      .xmp;
    ASSERT_TRUE(packet);
    // The same bytes give different results by how they are read: parse_sidecar yields the
    // camera-raw settings even with false, parse_embedded only with true.
    EXPECT_TRUE(parse_sidecar(*packet, false)->develop_patch);
    EXPECT_FALSE(parse_embedded(*packet, false)->develop_patch);
    EXPECT_TRUE(parse_embedded(*packet, true)->develop_patch);
}

// op_photos adds to the list each photo whose sidecar an operation changes, going into batches.
// Here the rating adds b, the develop step finds b already listed, the capture time adds nothing
// and the flag adds a.
TEST(SidecarWrite, OperationsThatChangeASidecar) {
    using catalog::Op;
    const catalog::PhotoId a{1};
    const catalog::PhotoId b{2};
    std::vector<catalog::PhotoId> ids;
    Op::Batch batch;
    batch.ops.emplace_back(Op::SetRating{b, 3});
    batch.ops.emplace_back(Op::SetDevelop{b, catalog::make_settings({}), "x", std::nullopt});
    batch.ops.emplace_back(Op::SetCaptured{a, "2020-01-01T00:00:00"});
    batch.ops.emplace_back(Op::SetFlag{a, catalog::Flag::Pick});
    op_photos(Op{std::move(batch)}, ids);
    // The list keeps what the first call put in it. A change of capture time alone doesn't touch a
    // sidecar, so photo 3 must not appear in it.
    op_photos(Op{Op::SetCaptured{catalog::PhotoId{3}, std::nullopt}}, ids);
    EXPECT_EQ(ids, (std::vector<catalog::PhotoId>{b, a}));
}

}  // namespace
}  // namespace vm::engine::sidecar
