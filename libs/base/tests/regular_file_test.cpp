// The checked open of outside files: a FIFO, a device or a folder is refused at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <base/regular_file.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace vm::base {
namespace {

namespace fs = std::filesystem;

TEST(RegularFile, OnlyARegularFileOpensAndNothingWaits) {
    std::string pattern = (fs::temp_directory_path() / "vm-regular-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    const fs::path file = dir / "a.jpg";
    std::ofstream(file) << "12345";
    const fs::path fifo = dir / "fifo.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The link is followed and what it points to decides: a regular-looking name that leads to a
    // device is refused.
    const fs::path zero_link = dir / "zero.jpg";
    fs::create_symlink("/dev/zero", zero_link);

    auto opened = open_regular(file.c_str());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->size, 5u);
    // The descriptor handed out must be in blocking mode, whatever flags the open itself needed to
    // avoid waiting.
    EXPECT_EQ(::fcntl(opened->fd.get(), F_GETFL) & O_NONBLOCK, 0);
    char buf[8];
    // Reading 5 bytes into a buffer of 8 shows that the descriptor still stands at the start of
    // the file.
    EXPECT_EQ(::read(opened->fd.get(), buf, sizeof buf), 5);

    const auto start = std::chrono::steady_clock::now();
    for (const fs::path& p : {fifo, zero_link, fs::path("/dev/zero"), dir}) {
        auto refused = open_regular(p.c_str());
        ASSERT_FALSE(refused) << p;
        EXPECT_TRUE(refused.error().not_regular()) << p;
        // Among the four refusals only the directory sets `folder`; the text is the same for all
        // of them.
        EXPECT_EQ(refused.error().folder, p == dir) << p;
        EXPECT_EQ(open_failure_text(p.string(), refused.error()), p.string() + ": not a regular file");
    }
    // One second covers all four refusals; an open that waited for a writer on the FIFO would
    // never get here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    auto missing = open_regular((dir / "gone.jpg").c_str());
    // A missing file is a failure of the system call, so its text is the system's and not the "not
    // a regular file" one.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "No such file or directory");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vm::base
