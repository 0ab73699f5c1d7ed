// Placement on real volumes of their own: a full tmpfs, a read-only one, a move across volumes and
// sources on a read-only bind mount, a FAT card through FUSE. Mounting needs root (as in CI); elsewhere
// these tests skip.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>
#include <engine/import/job.hpp>
#include <engine/import/place.hpp>
#include <engine/session/session.hpp>
#include <fetch/sha256.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <same_bytes.hpp>
#include <set>
#include <string>
#include <vector>

#include "../fat_volume.hpp"

namespace vm::engine::import_move {
namespace {

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        names.insert(e.path().lexically_relative(folder).string());
    return names;
}

ino_t inode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_ino;
}

class PlaceOnVolumes : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vm-volumes-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        card_ = base_ / "card";
        fs::create_directories(card_);
        sample_ = fs::path(VM_SAMPLES_DIR) / "jpeg" / "IMG_5910.jpg";
        ASSERT_TRUE(fs::exists(sample_)) << sample_;
        photo_ = bytes_of(sample_);
        if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    }
    void TearDown() override {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
        fs::remove_all(base_);
    }
    // A tmpfs mounted at base/name with the given options.
    fs::path tmpfs(const std::string& name, const char* options, unsigned long flags = 0) {
        const fs::path at = base_ / name;
        fs::create_directories(at);
        EXPECT_EQ(::mount("tmpfs", at.c_str(), "tmpfs", flags, options), 0) << std::strerror(errno);
        mounts_.push_back(at);
        return at;
    }
    fs::path card_photo(const std::string& name) {
        const fs::path p = card_ / name;
        fs::copy_file(sample_, p);
        return p;
    }

    fs::path base_, card_, sample_;
    std::string photo_;
    std::vector<fs::path> mounts_;
};

TEST_F(PlaceOnVolumes, FullAndReadOnlyDestinationsLeaveNoFileAndTheOriginalIntact) {
    const fs::path full = tmpfs("full", "size=1M");
    const auto a = card_photo("a.jpg");
    const auto b = card_photo("b.jpg");
    ASSERT_TRUE(copy_new(a, full, "a.jpg", std::nullopt));
    auto second = copy_new(b, full, "b.jpg", std::nullopt);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find(std::error_code(ENOSPC, std::generic_category()).message()),
              std::string::npos)
        << second.error();
    EXPECT_EQ(entries(full), (std::set<std::string>{"a.jpg"}));

    const fs::path read_only = tmpfs("ro", "size=4M", MS_RDONLY);
    auto refused = copy_new(a, read_only / "2026" / "2026-01-14", "a.jpg", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find(std::error_code(EROFS, std::generic_category()).message()),
              std::string::npos)
        << refused.error();
    auto moved = place(b, read_only, "b.jpg");
    ASSERT_FALSE(moved);
    EXPECT_TRUE(entries(read_only).empty());
    EXPECT_TRUE(test_support::same_bytes(bytes_of(a), photo_));
    EXPECT_TRUE(test_support::same_bytes(bytes_of(b), photo_));
}

TEST_F(PlaceOnVolumes, MoveAcrossVolumesCopiesAndFinishesFromAReadOnlySourceKeepTheOriginal) {
    const fs::path other = tmpfs("other", "size=8M");
    const auto a = card_photo("a.jpg");
    std::ofstream(card_ / "a.xmp") << "<x:xmpmeta/>";
    auto placed = place(a, other / "2026", "a.jpg");
    ASSERT_TRUE(placed) << placed.error();
    EXPECT_NE(inode(placed->path), inode(a));
    EXPECT_TRUE(test_support::same_bytes(bytes_of(placed->path), photo_));
    ASSERT_EQ(placed->sidecars.size(), 1u);
    auto kept = finish(*placed);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(card_ / "a.xmp"));

    // The card mounted read-only: the copy is made, removing the original fails and keeps it.
    const auto b = card_photo("b.jpg");
    const fs::path ro_card = base_ / "ro-card";
    fs::create_directories(ro_card);
    ASSERT_EQ(::mount(card_.c_str(), ro_card.c_str(), nullptr, MS_BIND, nullptr), 0);
    mounts_.push_back(ro_card);
    ASSERT_EQ(::mount(nullptr, ro_card.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    auto from_ro = place(ro_card / "b.jpg", other, "b.jpg");
    ASSERT_TRUE(from_ro) << from_ro.error();
    auto stays = finish(*from_ro);
    ASSERT_FALSE(stays);
    EXPECT_EQ(stays.error(), "could not remove the original (" +
                                 std::error_code(EROFS, std::generic_category()).message() +
                                 "): it stays where it was");
    EXPECT_TRUE(test_support::same_bytes(bytes_of(b), photo_));
    EXPECT_TRUE(test_support::same_bytes(bytes_of(from_ro->path), photo_));
}

// A FAT card has no hard links, no renames that refuse to replace, and names that differ only in case
// are one name: copies take the next free spelling, moves make verified copies, and no temporary file
// stays on the card.
TEST_F(PlaceOnVolumes, AFatCardCopiesWhereItCannotLinkAndFoldsCase) {
    std::string why;
    const auto fat = test_volumes::Volume::fat(why);
    if (!fat) GTEST_SKIP() << why;
    const fs::path on_card = fat->root();

    // A move off the card: another volume, so a verified copy; the sidecar keeps its spelling.
    const fs::path shot = fat->put("IMG_0001.JPG", photo_);
    fat->put("IMG_0001.XMP", "<x:xmpmeta/>");
    auto off = place(shot, base_ / "dest", "IMG_0001.JPG");
    ASSERT_TRUE(off) << off.error();
    EXPECT_TRUE(test_support::same_bytes(bytes_of(off->path), photo_));
    ASSERT_EQ(off->sidecars.size(), 1u);
    EXPECT_EQ(off->sidecars[0].to, base_ / "dest" / "IMG_0001.XMP");
    auto kept = finish(*off);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_TRUE(kept->empty());
    EXPECT_TRUE(fat->listing().empty());

    // A copy onto the card where another spelling of the name is taken.
    fat->put("img_0002.jpg", "someone else's photo");
    const auto source = card_photo("IMG_0002.JPG");
    auto copied = copy_new(source, on_card, "IMG_0002.JPG", std::nullopt);
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(copied->path.filename(), "IMG_0002-1.JPG");
    EXPECT_TRUE(test_support::same_bytes(bytes_of(copied->path), photo_));
    EXPECT_EQ(fat->read("img_0002.jpg"), "someone else's photo");

    // A move within the card: no link, so a verified copy, then the original goes.
    const fs::path inner = fat->put("IMG_0003.JPG", photo_);
    auto within = place(inner, on_card / "DCIM", "img_0003.jpg");
    ASSERT_TRUE(within) << within.error();
    EXPECT_TRUE(test_support::same_bytes(bytes_of(within->path), photo_));
    ASSERT_TRUE(finish(*within));
    EXPECT_FALSE(fs::exists(inner));
    EXPECT_EQ(fat->listing(), (std::vector<std::string>{"DCIM", "IMG_0002-1.JPG", "img_0002.jpg"}));
    EXPECT_EQ(entries(on_card / "DCIM"), (std::set<std::string>{"img_0003.jpg"}));
    EXPECT_TRUE(test_support::same_bytes(bytes_of(source), photo_));
}

// The SHA-256 of every regular file under the folder, by path.
std::map<fs::path, std::string> digests(const fs::path& folder) {
    std::map<fs::path, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) {
            auto digest = fetch::sha256_file(e.path());
            EXPECT_TRUE(digest) << digest.error();
            out[e.path()] = digest ? *digest : std::string();
        }
    return out;
}

// Copies and moves of the samples tree from a read-only bind mount: every copy is verified, a move's
// originals cannot be removed and stay, and no original changes by a byte.
TEST_F(PlaceOnVolumes, ImportsFromAReadOnlyBindMountLeaveEveryOriginalAsItWas) {
    const fs::path tree = base_ / "tree";
    fs::copy(VM_SAMPLES_DIR, tree, fs::copy_options::recursive);
    const fs::path ro = base_ / "ro";
    fs::create_directories(ro);
    ASSERT_EQ(::mount(tree.c_str(), ro.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0)
        << std::strerror(errno);
    mounts_.push_back(ro);
    ASSERT_EQ(::mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    const auto before = digests(ro);
    ASSERT_FALSE(before.empty());

    Session session;
    ASSERT_TRUE(session.open_library(base_ / "lib"));
    for (const auto mode : {import::ImportMode::Copy, import::ImportMode::Move}) {
        import::ImportOptions options;
        options.mode = mode;
        options.organize = import::Organize{import::Organize::Kind::Flat, {}};
        options.destination = (base_ / (mode == import::ImportMode::Copy ? "copied" : "moved")).string();
        auto job = import::ImportJob::make(session, options);
        ASSERT_TRUE(job) << job.error();
        const auto files = import::ImportJob::expand(*job, {ro});
        ASSERT_EQ(files.files.size(), 62u);
        const std::atomic<bool> cancel{false};
        auto prepared = import::ImportJob::prepare_files(*job, files.files, cancel);
        std::size_t ready = 0;
        for (const auto& item : prepared.items) {
            const auto* r = std::get_if<std::unique_ptr<import::ReadyFile>>(&item);
            if (!r) continue;
            ++ready;
            const import::ReadyFile& file = **r;
            EXPECT_EQ(fetch::sha256_file(file.path).value_or(""), before.at(file.source)) << file.source;
            if (mode == import::ImportMode::Copy) continue;
            ASSERT_TRUE(file.placed.has_value()) << file.source;
            EXPECT_NE(inode(file.path), inode(file.source));  // another mount: a verified copy
            auto stays = finish(*file.placed);
            ASSERT_FALSE(stays) << file.source;
            EXPECT_EQ(stays.error(), "could not remove the original (" +
                                         std::error_code(EROFS, std::generic_category()).message() +
                                         "): it stays where it was");
        }
        EXPECT_GT(ready, 0u);
    }
    EXPECT_EQ(digests(ro), before);
}

}  // namespace
}  // namespace vm::engine::import_move
