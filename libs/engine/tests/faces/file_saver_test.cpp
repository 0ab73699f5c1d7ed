#include "faces/file_saver.hpp"

#include <gtest/gtest.h>

#include <catalog/lock.hpp>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "../denoise/model_folder.hpp"

namespace {

using namespace vm::engine::faces;
using denoise_test::Folder;
using denoise_test::read_file;

// One saver writes one file after another on its thread: a whole file, appends to it (one with bytes
// made on the thread), a write whose bytes fail to be made (its error, the file as it was), the writes
// after it, and one into a library folder removed since it was opened (an error, and no folder made).
TEST(FaceFileSaver, WritesOneAfterAnotherAndAFaultIsTheWritesError) {
    const Folder folder;
    const auto file = folder.path / "faces.bin";
    FileSaver saver;
    EXPECT_FALSE(saver.busy());
    EXPECT_FALSE(saver.finish());

    struct Row {
        const char* what;
        FileWrite write;
        bool ok;
        std::string after;
    };
    const auto fill = [](std::string tail) { return [tail](std::string& bytes) { bytes += tail; }; };
    const auto fault = [](std::string&) { throw std::runtime_error("no room for the bytes"); };
    // The lock hold of a library folder removed since it was locked.
    const auto lost = folder.path / "lost.vmlx";
    std::filesystem::create_directories(lost);
    auto lock = vm::catalog::LibraryLock::acquire(lost, "test");
    ASSERT_TRUE(lock);
    const vm::catalog::FolderHold gone = lock->hold();
    std::filesystem::remove_all(lost);
    Row rows[] = {
        {"whole", {file, "head", true, {}, {}}, true, "head"},
        {"append", {file, "-one", false, {}, {}}, true, "head-one"},
        {"append filled on the thread",
         {file, "-two", false, fill("+three"), {}},
         true,
         "head-one-two+three"},
        {"a fault while the bytes are made", {file, "-lost", false, fault, {}}, false, "head-one-two+three"},
        {"whole again", {file, "new", true, {}, {}}, true, "new"},
        {"append to the missing", {folder.path / "none" / "x.bin", "z", false, {}, {}}, false, "new"},
        {"into a library folder that is gone", {lost / "faces.bin", "z", true, {}, gone}, false, "new"},
    };
    for (Row& r : rows) {
        saver.start(std::move(r.write));
        EXPECT_TRUE(saver.busy()) << r.what;
        const auto written = saver.finish();
        ASSERT_TRUE(written) << r.what;
        EXPECT_EQ(written->ok, r.ok) << r.what << ": " << written->error;
        EXPECT_EQ(written->error.empty(), r.ok) << r.what;
        EXPECT_FALSE(written->torn) << r.what;
        EXPECT_FALSE(saver.busy()) << r.what;
        EXPECT_EQ(read_file(file), r.after) << r.what;
    }
    EXPECT_FALSE(std::filesystem::exists(lost));  // not made again
}

// A saver dropped with a write handed over lets that write end.
TEST(FaceFileSaver, ADroppedSaverEndsItsWrite) {
    const Folder folder;
    const auto file = folder.path / "faces.bin";
    {
        FileSaver saver;
        saver.start({file, "kept", true, {}, {}});
    }
    EXPECT_EQ(read_file(file), "kept");
}

}  // namespace
