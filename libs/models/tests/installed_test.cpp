// The installed models of a kind: which folders count, what is read from them and with which caps.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <models/installed.hpp>
#include <string>

#include "plain_id.hpp"

namespace vm::models {
namespace {

namespace fs = std::filesystem;

using testing::plain_id;

// Makes the parent folders, so a test can name a file deep in a model folder without preparing the
// path.
void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Root {
    fs::path path;
    Root() {
        std::string pattern = (fs::temp_directory_path() / "vm-models-installed-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    // Removes the whole tree, FIFOs and nested folders included, also when an ASSERT leaves the
    // test early.
    ~Root() { fs::remove_all(path); }
};

// All the cases lie side by side in one models folder, so a single listing must pick the four good
// ones and pass over the rest.
TEST(ModelFolders, OnlyFoldersWithAModelAndAManifestWithinItsCapCount) {
    Root root;
    const fs::path dir = root.path / "models";
    // Makes a complete face model whose manifest names its folder. An empty record argument means
    // that no record file is written.
    const auto model = [&](const std::string& id, const std::string& record) {
        write(dir / id / kFaces.model_file, "onnx");
        write(dir / id / kFaces.manifest_file, "{\"id\":\"" + id + "\"}");
        if (!record.empty()) write(dir / id / kFaces.record_file, record);
    };
    model("zeta", "{\"accepted\":\"2026\"}");
    // A record that does not parse, is over its cap or is absent does not drop the model; it is
    // listed with a null record.
    model("alpha", "not json");
    model("big", std::string(kFaces.record_cap + 1, ' '));
    model("norecord", "");
    model("Upper", "{}");                                 // a name the kind refuses as an id
    write(dir / "bare" / kFaces.model_file, "onnx");      // no manifest
    write(dir / "nomodel" / kFaces.manifest_file, "{}");  // no model file
    fs::create_directories(dir / "foldermodel" / kFaces.model_file);
    write(dir / "foldermodel" / kFaces.manifest_file, "{}");  // the model file is a folder
    write(dir / "toolarge" / kFaces.model_file, "onnx");
    // One byte over the cap drops the whole model, unlike an oversized record, because a model
    // does not count without its manifest.
    write(dir / "toolarge" / kFaces.manifest_file, std::string(kFaces.manifest_cap + 1, ' '));
    write(dir / "fifo" / kFaces.model_file, "onnx");
    // Opening a FIFO for reading normally blocks until a writer comes, so the listing has to tell
    // it from a regular file first.
    ASSERT_EQ(::mkfifo((dir / "fifo" / kFaces.manifest_file).c_str(), 0600), 0);  // never waited on
    write(dir / "loose", "a file where a folder would be");
    write(dir / "other" / kDenoise.model_file, "onnx");
    write(dir / "other" / kDenoise.manifest_file, "{}");  // another kind's manifest
    write(dir / "other" / "face-model.json.bak", "{}");

    const auto start = std::chrono::steady_clock::now();
    const auto found = model_folders(kFaces, dir, &plain_id);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    struct Expected {
        const char* id;
        json::Value record;
    };
    json::Value accepted = json::Value::object();
    accepted.set("accepted", "2026");
    // The order is by id, not by creation: zeta was made first and comes last.
    const Expected expected[] = {{"alpha", {}}, {"big", {}}, {"norecord", {}}, {"zeta", accepted}};
    // Stops the test on a different count, since the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(found.size(), std::size(expected));
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(found[i].id, expected[i].id);
        EXPECT_EQ(found[i].folder, dir / expected[i].id);
        EXPECT_EQ(found[i].manifest, std::string("{\"id\":\"") + expected[i].id + "\"}");
        EXPECT_EQ(found[i].record, expected[i].record);
    }

    // One folder by its id: the same test, the record only when asked for, and no id names a path.
    const auto zeta = model_folder(kFaces, dir, "zeta", &plain_id, false);
    ASSERT_TRUE(zeta);
    // The record of zeta exists and parses, so null here shows that it was left out because the
    // last argument is false.
    EXPECT_TRUE(zeta->record.is_null());
    EXPECT_EQ(model_folder(kFaces, dir, "zeta", &plain_id, true)->record, accepted);
    // A complete model beside the models folder, so "../outside" cannot be refused for want of a
    // file.
    write(root.path / "outside" / kFaces.model_file, "onnx");
    write(root.path / "outside" / kFaces.manifest_file, "{}");
    // The id check passed here accepts every string, so these refusals come from model_folder
    // itself and not from plain_id.
    for (const char* refused : {"../outside", "", "toolarge", "fifo", "other", "loose", "missing"})
        EXPECT_FALSE(model_folder(
            kFaces, dir, refused, [](std::string_view) { return true; }, true))
            << refused;

    EXPECT_TRUE(model_folders(kFaces, root.path / "missing", &plain_id).empty());
}

// Every file but the last is a regular file in each case, so the result depends on the last one
// alone.
TEST(OneModelKinds, TheModelIsThereOnlyWithEveryFileAsARegularFile) {
    Root root;
    enum class Fault { None, Missing, Folder, Fifo };
    struct Case {
        const char* name;
        Fault fault;  // of the last file
        bool installed;
    };
    const Case cases[] = {{"all files", Fault::None, true},
                          {"one missing", Fault::Missing, false},
                          {"a folder in a file's place", Fault::Folder, false},
                          {"a FIFO in a file's place", Fault::Fifo, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder, named after it, so no file of an earlier case can complete
        // a later one.
        const fs::path folder = root.path / c.name;
        fs::create_directories(folder);
        for (std::size_t i = 0; i + 1 < kSegment.files.size(); ++i) write(folder / kSegment.files[i], "x");
        const fs::path last = folder / kSegment.files.back();
        // Fault::Missing matches none of these branches, so the last file is simply not made.
        if (c.fault == Fault::None) write(last, "x");
        if (c.fault == Fault::Folder) fs::create_directories(last);
        if (c.fault == Fault::Fifo) {
            ASSERT_EQ(::mkfifo(last.c_str(), 0600), 0);
        }
        EXPECT_EQ(holds_files(kSegment, folder), c.installed);
    }
    EXPECT_FALSE(holds_files(kSegment, root.path / "missing"));
}

}  // namespace
}  // namespace vm::models
