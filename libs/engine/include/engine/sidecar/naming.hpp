#pragma once
// Where a photo's XMP sidecar lives: under the photo's stem ("IMG_1.xmp") or its whole name
// ("IMG_1.CR3.xmp"), and which photo owns a stem that several photos of one folder share.

#include <catalog/catalog.hpp>
#include <engine/store/prefs.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vm::engine::sidecar {

// "stem" or "full".
std::string_view word(SidecarNaming naming);
std::optional<SidecarNaming> naming_from_word(std::string_view word);

// The sidecar path of a photo path under a naming, with a lower-case extension.
std::string sidecar_path(const std::string& photo_path, SidecarNaming naming);

// The stem key of a photo path: the path with its extension replaced by "xmp", folded to lower case.
std::string stem_key(const std::string& photo_path);

// The owner of each stem key shared by at least two photos (virtual copies never count).
class StemOwners {
  public:
    // Owners by raw file first, then the path that sorts first once folded, then the smallest id.
    static StemOwners of(const catalog::Catalog& catalog);
    // The naming of one photo's sidecar: `full` when another photo owns its stem.
    SidecarNaming naming(const catalog::Photo& photo, SidecarNaming preferred) const;
    // Whether another photo owns the stem this photo shares.
    bool stem_owned_by_another(const catalog::Photo& photo) const;
    const std::unordered_map<std::string, catalog::PhotoId>& owners() const { return owners_; }

  private:
    std::unordered_map<std::string, catalog::PhotoId> owners_;
};

// The existing sidecar of a photo: the given naming with "xmp", then "XMP", then the other naming; only
// the full names when the stem's sidecar belongs to another photo (`stem_taken`).
std::optional<std::string> find_sidecar(const std::string& photo_path, SidecarNaming naming,
                                        bool stem_taken = false);
// The first of the same names that is there but is no regular file (a folder, a FIFO, a device): a
// sidecar that cannot be read; nothing when each name is free or a regular file.
std::optional<std::string> unreadable_sidecar(const std::string& photo_path, SidecarNaming naming,
                                              bool stem_taken = false);

// Which photo file owns each stem among the photo files of a folder on disk, by the rule of
// `StemOwners` (raw files first, then the path that sorts first once folded); a folder is listed once.
class FolderStems {
  public:
    // Whether another photo file of the folder owns the stem of `photo_path`.
    bool stem_owned_by_another(const std::string& photo_path);

  private:
    // Per folder: the owning path of each stem key that two or more photo files share.
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> folders_;
};

}  // namespace vm::engine::sidecar
