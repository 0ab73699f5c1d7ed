/*
 * Pins the built-in model list and the two ways into it: lookup finds a manifest by sha256 digest,
 * download finds a file's address, size and digest by model id. The list is checked against the
 * single-model functions, validated, and sent through write and parse to show that nothing is
 * lost. The last test uses made-up addresses to fix how base and host cut one up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <faces/known.hpp>
#include <string>

namespace vm::faces::known {
namespace {

TEST(KnownModels, AllThreeValidateInOrder) {
    const auto models = all();
    ASSERT_EQ(models.size(), 3U);
    EXPECT_EQ(models[0].id, "yunet-2023mar");
    EXPECT_EQ(models[1].id, "sface-2021dec");
    EXPECT_EQ(models[2].id, "auraface-v1");
    EXPECT_EQ(models[0], yunet());
    EXPECT_EQ(models[1], sface());
    EXPECT_EQ(models[2], auraface());
    for (const auto& m : models) {
        auto c = manifest::validate(m);
        EXPECT_TRUE(c) << m.id << ": " << (c ? "" : c.error().text());
        // The written manifest reads back as the same model.
        auto back = manifest::parse(manifest::write(m));
        ASSERT_TRUE(back) << m.id;
        EXPECT_EQ(*back, m);
    }
    EXPECT_EQ(yunet().licence.notice, "MIT licence, copyright Shiqi Yu. A separate opt-in download.");
    EXPECT_EQ(auraface().provenance,
              "Undisclosed: \"a commercial dataset comprising face images from various sources\".");
    EXPECT_EQ(sface().source, sface().licence.url);
    EXPECT_EQ(manifest::describe_speed(*sface().speed), "6.9× faster than a ResNet-100 model");
}

TEST(KnownModels, LookupIsByExactDigest) {
    const std::string sface_digest = "0ba9fbfa01b5270c96627c4ef784da859931e02f04419c829e83484087c34e79";
    auto m = lookup(sface_digest);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, "sface-2021dec");
    std::string upper = sface_digest;
    // Subtracting 32 turns 'a' (97) into 'A' (65) and leaves digits alone. The same digest in
    // capitals must miss, because matching is by exact text and not by hexadecimal value.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'f' ? c - 32 : c; });
    EXPECT_FALSE(lookup(upper));
    EXPECT_FALSE(lookup(""));
    EXPECT_EQ(lookup("8f2383e4dd3cfbb4553ea8718107fc0423210dc964f9f4280604804ed2552fa4")->id,
              "yunet-2023mar");
}

TEST(KnownModels, Downloads) {
    auto d = download("yunet-2023mar");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->file, "face_detection_yunet_2023mar.onnx");
    EXPECT_EQ(d->size, 232589U);
    EXPECT_EQ(d->sha256, *yunet().sha256);
    EXPECT_TRUE(d->url.ends_with("/models/face_detection_yunet/face_detection_yunet_2023mar.onnx"));
    EXPECT_EQ(d->url,
              "https://github.com/opencv/opencv_zoo/raw/966be4cb6eefc2a4f586ed0581bf4bbaa2533070/models/"
              "face_detection_yunet/face_detection_yunet_2023mar.onnx");
    EXPECT_EQ(d->base(),
              "https://github.com/opencv/opencv_zoo/raw/966be4cb6eefc2a4f586ed0581bf4bbaa2533070/models/"
              "face_detection_yunet");
    EXPECT_EQ(d->host(), "github.com");

    auto s = download("sface-2021dec");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->file, "face_recognition_sface_2021dec.onnx");
    EXPECT_EQ(s->size, 38696353U);

    // The AuraFace file has no trusted digest, so it is not offered.
    EXPECT_FALSE(auraface().sha256);
    EXPECT_FALSE(download("auraface-v1"));
    // Ids match exactly too: a change of case, a shortened id, an empty one and a trailing space
    // all miss.
    for (std::string_view id : {"YUNET-2023mar", "yunet", "", "yunet-2023mar "})
        EXPECT_FALSE(download(id)) << id;
}

TEST(KnownModels, BaseAndHost) {
    Download d{"x", "https://h.example/a/b//f.onnx", "f.onnx", "", 1};
    // Taking off f.onnx leaves a path ending in b//, and both trailing slashes then go too.
    EXPECT_EQ(d.base(), "https://h.example/a/b");
    // The address no longer ends in the file field, which is still f.onnx, so base returns it
    // whole.
    d.url = "https://h.example/a/g.onnx";
    EXPECT_EQ(d.base(), "https://h.example/a/g.onnx");
    EXPECT_EQ(host("http://h.example/a"), "");
    EXPECT_EQ(host("ftp://h"), "");
    EXPECT_EQ(host("https://h.example"), "h.example");
    // Only the scheme and the path are cut away; the user name and port stay in the result.
    EXPECT_EQ(host("https://user@h:8443/x"), "user@h:8443");
    EXPECT_EQ(host("https:/"), "");
}

}  // namespace
}  // namespace vm::faces::known
