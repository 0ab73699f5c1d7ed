/*
 * Checks how a folder path is split into the disk or share it lies on and the components below,
 * using path text alone. The place function does the splitting; the other tests cover what goes
 * with it: readable names for network mounts, short folder labels, recognizing disk roots and
 * finding a photo's volume. Each test is mostly a table of paths with expected results, and a
 * failure prints the path concerned.
 */
#include <gtest/gtest.h>

#include <catalog/model.hpp>
#include <catalog/places.hpp>

namespace vm::catalog::folders {
namespace {

using Parts = std::vector<std::string>;

// A mount pattern counts only when it is complete: "/media/ana/SD" is a disk, but "/media/ana"
// lacks the last component and falls back to the root "/" with both parts below it. Backslashes
// separate like slashes, so a share written "\\nas\photos" gets the root "//nas/photos". Relative
// and empty paths have no place.
TEST(Places, MountPatterns) {
    const struct {
        const char* path;
        std::optional<Placed> placed;
    } rows[] = {
        {"/Volumes/Card/DCIM/100", Placed{"/Volumes/Card", "Card", {"DCIM", "100"}}},
        {"/run/user/1000/gvfs/smb-share:server=nas,share=photos/2024",
         Placed{"/run/user/1000/gvfs/smb-share:server=nas,share=photos", "photos on nas", {"2024"}}},
        {"/Users/ana", Placed{"/", "/", {"Users", "ana"}}},
        {"C:\\Photos", Placed{"C:", "C:", {"Photos"}}},
        {"photos/2024", std::nullopt},
        {"/Volumes", Placed{"/", "/", {"Volumes"}}},
        {"/Volumes/Card", Placed{"/Volumes/Card", "Card", {}}},
        {"/Network/Servers/nas/x", Placed{"/Network/Servers/nas", "nas", {"x"}}},
        {"/Network/Servers", Placed{"/", "/", {"Network", "Servers"}}},
        {"/media/ana/SD/DCIM", Placed{"/media/ana/SD", "SD", {"DCIM"}}},
        {"/media/ana", Placed{"/", "/", {"media", "ana"}}},
        {"/run/media/ana/SD", Placed{"/run/media/ana/SD", "SD", {}}},
        {"/mnt/usb/a", Placed{"/mnt/usb", "usb", {"a"}}},
        {"/run/user/1000/gvfs/afp-volume:host=x",
         Placed{"/run/user/1000/gvfs/afp-volume:host=x", "afp-volume:host=x", {}}},
        {"/run/user/1000/other/x", Placed{"/", "/", {"run", "user", "1000", "other", "x"}}},
        {"/net/host/share", Placed{"/net/host", "host", {"share"}}},
        {"/volumes/Card", Placed{"/", "/", {"volumes", "Card"}}},  // case-sensitive
        {"\\\\nas\\photos\\2024", Placed{"//nas/photos", "//nas/photos", {"2024"}}},
        {"\\\\nas", std::nullopt},  // a share without its share name
        {"/", Placed{"/", "/", {}}},
        {"", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(place(r.path), r.placed) << r.path;
}

TEST(Places, DeepPathsKeepSixtyFourComponentsBelowTheirRoot) {
    std::string path = "/Volumes/Card";
    // Adds the 70 components d0 to d69. The first 64 are kept, so the list ends with d63 and the
    // deepest six are dropped.
    for (int i = 0; i < 70; ++i) path += "/d" + std::to_string(i);
    const std::optional<Placed> p = place(path);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->root, "/Volumes/Card");
    ASSERT_EQ(p->rest.size(), kMaxPlacedDepth);
    EXPECT_EQ(p->rest.front(), "d0");
    EXPECT_EQ(p->rest.back(), "d63");
}

// The friendly name needs both a server and a share, in either order and neither of them empty;
// otherwise the text comes back unchanged. Other keys, such as the user, are ignored, and the
// first of two shares wins: share=a,share=b on s gives "a on s".
TEST(Places, MountNames) {
    const struct {
        const char* text;
        const char* name;
    } rows[] = {
        {"smb-share:share=photos,server=nas,user=ana", "photos on nas"},
        {"smb-share:server=nas,share=photos", "photos on nas"},
        {"smb-share:server=nas", "smb-share:server=nas"},
        {"smb-share:server=,share=photos", "smb-share:server=,share=photos"},
        {"smb-share:share=a,share=b,server=s", "a on s"},
        {"afp-volume:host=x", "afp-volume:host=x"},
        {"smb-share:", "smb-share:"},
        {"", ""},
    };
    for (const auto& r : rows) EXPECT_EQ(mount_name(r.text), r.name) << r.text;
}

// A label is the last two components joined by a slash, or the only one if there is just one.
// Empty components are dropped, so "a//b" gives "a/b". A path with no components at all is
// returned as it was written.
TEST(Places, Labels) {
    const struct {
        const char* path;
        const char* label;
    } rows[] = {
        {"C:\\Photos\\2024\\Trip", "2024/Trip"},
        {"/Users/ana/Pictures/2024", "Pictures/2024"},
        {"/Users", "Users"},
        {"a//b", "a/b"},
        {"/", "/"},
        {"", ""},
        {"\\\\", "\\\\"},
    };
    for (const auto& r : rows) EXPECT_EQ(folder_label(r.path), r.label) << r.path;
}

// Repeated slashes and "." components are ignored, so "//" and "/./" are still the startup disk.
// Mounted volumes, drives and shares are roots too, but not the startup disk. "/Volumes" is an
// ordinary folder, because it names no volume.
TEST(Places, DiskRoots) {
    const struct {
        const char* path;
        bool root;
        bool startup;
    } rows[] = {
        {"/", true, true},
        {"//", true, true},
        {"/./", true, true},
        {"/Volumes/Card", true, false},
        {"/Network/Servers/nas", true, false},
        {"C:\\", true, false},
        {"\\\\nas\\photos", true, false},
        {"/Volumes", false, false},
        {"/Users", false, false},
        {"relative", false, false},
        {"", false, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(is_disk_root(r.path), r.root) << r.path;
        EXPECT_EQ(is_startup_disk(r.path), r.startup) << r.path;
    }
}

// The volume is not always spelled like the root from place: a drive becomes "c:/", in lower case
// with a slash, and a share gets a closing slash, while "/Volumes/Card" has none.
TEST(Places, VolumeOfPhoto) {
    const struct {
        const char* path;
        std::optional<std::string> volume;
    } rows[] = {
        {"/Volumes/Card/DCIM/a.jpg", "/Volumes/Card"},
        {"/Users/ana/a.jpg", "/"},
        {"/a.jpg", "/"},
        {"C:\\Photos\\a.jpg", "c:/"},
        {"\\\\nas\\photos\\a.jpg", "//nas/photos/"},
        {"photos/a.jpg", std::nullopt},
        {"a.jpg", std::nullopt},
    };
    for (const auto& r : rows) {
        const Photo p =
            Photo::make(PhotoId{1}, Source::file(r.path), "a.jpg", "jpeg", 1, 1, "2024-01-01T00:00:00");
        EXPECT_EQ(volume_of(p), r.volume) << r.path;
    }
    // A demo source has no file path, so there is no volume to find.
    Photo demo = Photo::make(PhotoId{1}, Source::demo(2), "a.jpg", "jpeg", 1, 1, "2024-01-01T00:00:00");
    EXPECT_EQ(volume_of(demo), std::nullopt);
}

}  // namespace
}  // namespace vm::catalog::folders
