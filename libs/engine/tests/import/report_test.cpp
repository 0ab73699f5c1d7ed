/*
 * Compares the whole JSON text of an ImportReport, so key order counts as well as content: the
 * keys are sorted by name, and those outside the constant five appear when they have something to
 * tell.
 */
#include <gtest/gtest.h>

#include <engine/import/report.hpp>

namespace vm::engine::import {
namespace {

TEST(ImportReportJson, OnlyNewPhotosGiveTheFiveAlwaysPresentKeys) {
    ImportReport report;
    report.imported = {catalog::PhotoId(3), catalog::PhotoId(4)};
    report.scanned = 2;
    EXPECT_EQ(json::to_string(to_json(report)),
              R"({"duplicates":[],"failed":[],"imported":[3,4],"scanned":2,"sidecars":0})");
}

TEST(ImportReportJson, ConditionalKeysOfEachRecord) {
    ImportReport report;
    // The three rows differ in what is known of the existing photo: an id is written as a number,
    // no id as null with the key kept, and the true flag adds existingDeleted, which is left out
    // when false.
    report.duplicates = {{catalog::PhotoId(7), "/a.jpg", "path", false, std::nullopt},
                         {std::nullopt, "/b.jpg", "content", false, std::nullopt},
                         {catalog::PhotoId(9), "/c.jpg", "content", true, std::nullopt}};
    report.restored = {catalog::PhotoId(9)};
    // The first move has no sidecars and its record omits that key; the second lists one.
    report.moved = {{"/card/x.CR3", "/lib/x.CR3", {}}, {"/card/y.CR3", "/lib/y.CR3", {"/lib/y.xmp"}}};
    report.kept = {{"/card/y.xmp", "also the sidecar of y.JPG: kept beside it"}};
    // A failure is written as a pair of path and text, not as an object.
    report.failed = {{"/card/z.jpg", "not a photo"}};
    report.scanned = 6;
    report.sidecars = 1;
    EXPECT_EQ(json::to_string(to_json(report)),
              R"({"duplicates":[{"existing":7,"path":"/a.jpg","reason":"path"},)"
              R"({"existing":null,"path":"/b.jpg","reason":"content"},)"
              R"({"existing":9,"existingDeleted":true,"path":"/c.jpg","reason":"content"}],)"
              R"("failed":[["/card/z.jpg","not a photo"]],"imported":[],)"
              R"("kept":[{"path":"/card/y.xmp","reason":"also the sidecar of y.JPG: kept beside it"}],)"
              R"("moved":[{"from":"/card/x.CR3","to":"/lib/x.CR3"},)"
              R"({"from":"/card/y.CR3","sidecars":["/lib/y.xmp"],"to":"/lib/y.CR3"}],)"
              R"("restored":[9],"scanned":6,"sidecars":1})");
}

}  // namespace
}  // namespace vm::engine::import
