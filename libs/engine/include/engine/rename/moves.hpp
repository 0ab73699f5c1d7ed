#pragma once
// Moving photo files on disk together with their XMP sidecars, never replacing a file: a change of
// letter case alone on a volume that ignores case goes through a temporary name in the same folder,
// a failed photo puts back what it moved, and a failed batch moves back the photos it moved, newest
// first. Every file-system call goes through a MoveFs, so that failures can be injected.

#include <array>
#include <catalog/io_error.hpp>
#include <catalog/op.hpp>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::engine::rename {

// The file-system operations of moves. Every path is a text.
class MoveFs {
  public:
    virtual ~MoveFs() = default;
    // The entry's own metadata can be read (a dangling link exists).
    virtual bool exists(const std::string& path) = 0;
    // A regular file, links followed.
    virtual bool is_file(const std::string& path) = 0;
    // Both paths name one file.
    virtual bool same_file(const std::string& a, const std::string& b) = 0;
    // Renames without ever replacing an entry at `to`.
    virtual catalog::IoStatus rename_no_replace(const std::string& from, const std::string& to) = 0;
    // Copies into a new file, synced; a partly written target is removed.
    virtual catalog::IoStatus copy_no_replace(const std::string& from, const std::string& to) = 0;
    virtual catalog::IoStatus remove_file(const std::string& path) = 0;
    // Both are regular files holding the same bytes; false when either cannot be read.
    virtual bool same_contents(const std::string& a, const std::string& b) = 0;
    // The name of a photo file in the same folder with the same stem as `path`, other than the file
    // `besides` (a path; empty for none), or nothing.
    virtual std::optional<std::string> stem_sibling(const std::string& path, const std::string& besides) = 0;
};

// The real file system. Its only state is an index of the photo files of each folder asked about by
// stem_sibling, read once and then kept current by its own renames, copies and removals, so that a
// batch of moves reads each folder once.
class RealFs final : public MoveFs {
  public:
    RealFs();
    RealFs(const RealFs&) = delete;
    RealFs& operator=(const RealFs&) = delete;
    ~RealFs() override;
    bool exists(const std::string& path) override;
    bool is_file(const std::string& path) override;
    // Equal paths; else the same device and inode; else, on a volume that ignores case and numbers
    // each spelling apart, the same entry found under two spellings (rename/folded_case.hpp).
    bool same_file(const std::string& a, const std::string& b) override;
    // renameat2 with RENAME_NOREPLACE; where the volume refuses that flag, a hard link and the
    // removal of the old name; where it has no links either, a plain rename after the target was
    // checked once more to be free.
    catalog::IoStatus rename_no_replace(const std::string& from, const std::string& to) override;
    catalog::IoStatus copy_no_replace(const std::string& from, const std::string& to) override;
    catalog::IoStatus remove_file(const std::string& path) override;
    bool same_contents(const std::string& a, const std::string& b) override;
    std::optional<std::string> stem_sibling(const std::string& path, const std::string& besides) override;

  private:
    struct FolderIndex;
    // The index of a folder, read on first use; null when the folder cannot be read.
    FolderIndex* index_of(const std::string& folder);
    void noted(const std::string& path, bool present);
    std::unique_ptr<std::map<std::string, std::unique_ptr<FolderIndex>>> folders_;
};

// RealFs's same-file test, for callers that hold no RealFs.
bool real_same_file(const std::string& a, const std::string& b);
// RealFs's existence test (the entry's own metadata, links not followed).
bool real_exists(const std::string& path);

// Whether a file name has the extension of a file the import takes in (`import::is_supported`).
bool is_photo_file_name(std::string_view name);

// The failure of one photo's move; `moved` tells whether the photo is at its new path.
struct MoveError {
    std::string message;
    bool moved = false;
};

// The failure of a batch: the files left at their new paths that could not be moved back.
struct BatchMoveError {
    std::string message;
    std::vector<std::pair<std::string, std::string>> stuck;  // (old path, new path)
};

using MovePairs = std::vector<std::pair<std::string, std::string>>;

// A name a photo's sidecar may have: stem naming replaces the photo's extension, full naming appends
// one; the extension in either letter case.
struct SidecarForm {
    bool stem;
    std::string_view ext;
};
// The forms in the order moves look for them.
inline constexpr std::array<SidecarForm, 4> kSidecarForms{{
    {true, "XMP"},
    {true, "xmp"},
    {false, "XMP"},
    {false, "xmp"},
}};
// The sidecar of `photo` under `form`.
std::string sidecar_name(const std::string& photo, const SidecarForm& form);

// Whether a sidecar under the photo's whole name is there, in either letter case.
bool has_whole_name_sidecar(MoveFs& fs, const std::string& photo);
// Whether moving the photo at `from` copies the sidecar of its stem in `form` to its new stem: when
// another photo of the old stem shares that sidecar and the photo has none under its whole name (which is
// its own, and follows it).
bool copies_shared_sidecar(MoveFs& fs, const std::string& from, const SidecarForm& form);
// Where the photo's own sidecar of its stem goes when the photo moves from `from` to `to` and the
// sidecar's name at the new stem is taken by another file with other bytes: the photo's whole name there
// ("IMG_1.jpg.xmp"), when that is free and the photo has no sidecar under its whole name yet; nothing
// otherwise (the sidecar is then left where it is, removed when it holds the bytes of the one there, or
// another photo of the old stem shares it).
std::optional<std::string> whole_name_for_own_sidecar(MoveFs& fs, const std::string& from,
                                                      const std::string& to, const SidecarForm& form);
// Moves one file without replacing anything.
catalog::IoStatus move_one(MoveFs& fs, const std::string& from, const std::string& to);
// Moves a photo file with its sidecars (both namings, both cases of the extension). A sidecar of the
// photo's stem whose name there is another file's goes where whole_name_for_own_sidecar says, so that it
// stays the photo's sidecar; each such (from, to) is added to `renamed` when given.
base::expected<void, MoveError> move_file_with(MoveFs& fs, const std::string& from, const std::string& to,
                                               MovePairs* renamed = nullptr);
// Moves photo files in order; on the first failure moves the earlier ones back, newest first. The
// sidecars that went under their photo's whole name are added to `renamed` when given (none when it fails).
base::expected<void, BatchMoveError> move_all(MoveFs& fs, const MovePairs& pairs,
                                              MovePairs* renamed = nullptr);
// The pairs in reverse order with each pair swapped: the moves that undo `pairs`.
MovePairs reversed(const MovePairs& pairs);

// Appends a copy of every "setFile" operation of `op` (batches walked in order) whose new source is
// a file whose path text is in `paths`.
void set_file_ops_to(const catalog::Op& op, const std::set<std::string>& paths,
                     std::vector<catalog::Op>& out);

}  // namespace vm::engine::rename
