// Change operations: every change to the catalog is one `Op`, a value of one of 31 kinds. Applying
// one (`Catalog::apply`, catalog/catalog.hpp) returns the operation that undoes it; the journal
// stores each operation as its compact JSON text, tagged by "op":
//
//   {"op":"setRating","id":42,"rating":3}
//   {"op":"batch","ops":[{"op":"setFlag","id":7,"flag":"pick"},{"op":"setRating","id":7,"rating":5}]}
//
// Reading takes the tag anywhere in the object, or first in a positional array holding every field
// in order (["setRating",42,3]); inside a batch's "ops" the tag may also be the kind's index. Arrays
// and objects may nest 127 levels in one text. Unknown keys are skipped, a repeated key fails.
//
// An inverse that puts back a record as it stood carries "restore":true when the checks of a new
// addition would refuse it: a folder's photos that arrived with the folder, a stack naming a photo
// removed since, smart-album rules naming an album that became a smart album later. Applying such an
// operation skips those checks; the key is left out when false.
//
// The photo of AddPhoto and the metadata of SetMeta are held through a pointer so that an operation
// stays small; develop settings are shared, read-only handles. Copying an operation copies
// everything else deeply and shares the settings and smart-album rules, which nobody changes, and
// the photo record of AddPhoto, which a copy changes only after taking a private copy of it.
#pragma once

#include <atomic>
#include <catalog/json.hpp>
#include <catalog/model.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <json/error.hpp>
#include <json/value.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vm::catalog {

// A heap-held value with value semantics: never null, copied deeply, compared by content.
template <class T>
class Owned {
  public:
    Owned() : p_(std::make_unique<T>()) {}
    Owned(T v) : p_(std::make_unique<T>(std::move(v))) {}  // NOLINT(google-explicit-constructor)
    Owned(const Owned& o) : p_(std::make_unique<T>(*o.p_)) {}
    Owned(Owned&&) noexcept = default;
    Owned& operator=(const Owned& o) {
        if (this != &o) p_ = std::make_unique<T>(*o.p_);
        return *this;
    }
    Owned& operator=(Owned&&) noexcept = default;
    ~Owned() = default;

    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    // Moved-from values hold nothing; everything else holds a T.
    bool has_value() const { return p_ != nullptr; }

    friend bool operator==(const Owned& a, const Owned& b) { return *a.p_ == *b.p_; }

  private:
    std::unique_ptr<T> p_;
};

// A heap-held value whose copies share it: never null, compared by content. Reading goes through
// the const accessors; `edit` hands out the value for changing, after replacing it by a private copy
// when another holder shares it, so that every copy behaves as a value of its own. The catalog takes
// the record in as its own handle and hands a removed record out the same way, without copying it.
template <class T>
class Shared {
  public:
    Shared() : p_(std::make_shared<T>()) {}
    Shared(T v) : p_(std::make_shared<T>(std::move(v))) {}  // NOLINT(google-explicit-constructor)
    // Takes over a handle that is not null.
    explicit Shared(std::shared_ptr<T> handle) : p_(std::move(handle)) {}

    const T& operator*() const { return *p_; }
    const T* operator->() const { return p_.get(); }
    // The value for changing; the only holder of it once this returns.
    T& edit() {
        if (p_.use_count() != 1)
            p_ = std::make_shared<T>(std::as_const(*p_));
        else
            // use_count() is a relaxed load: this pairs with the release in the decrement of the last
            // other holder, so that its reads of the value happen before the change that follows.
            std::atomic_thread_fence(std::memory_order_acquire);
        return *p_;
    }
    // The handle, shared with this value (null once moved from).
    const std::shared_ptr<T>& handle() const { return p_; }
    // The handle taken out; the value is left moved from.
    std::shared_ptr<T> take() && { return std::move(p_); }
    // Moved-from values hold nothing; everything else holds a T.
    bool has_value() const { return p_ != nullptr; }

    friend bool operator==(const Shared& a, const Shared& b) { return a.p_ == b.p_ || *a.p_ == *b.p_; }

  private:
    std::shared_ptr<T> p_;
};

struct Op {
    // ---- photo kinds ----
    struct AddPhoto {
        Shared<Photo> photo;
    };
    struct RemovePhoto {
        PhotoId id;
    };
    struct SetRating {
        PhotoId id;
        std::uint8_t rating = 0;
    };
    struct SetFlag {
        PhotoId id;
        Flag flag = Flag::None;
    };
    struct SetLabel {
        PhotoId id;
        std::optional<ColorLabel> label;
    };
    struct SetDevelop {
        PhotoId id;
        SettingsHandle settings;
        std::string label;  // the name of the change; kept in the inverse, never stored
        std::optional<std::string> edited;
    };
    struct SetMeta {
        PhotoId id;
        Owned<Meta> meta;
    };
    struct SetDeleted {
        PhotoId id;
        bool deleted = false;
    };
    struct SetLocal {
        PhotoId id;
        bool local = false;
    };
    struct SetVersions {
        PhotoId id;
        std::vector<Version> versions;
    };
    struct SetHistory {
        PhotoId id;
        std::vector<HistoryStep> history;
    };
    struct PushHistory {
        PhotoId id;
        HistoryStep step;
    };
    // ---- album kinds ----
    struct AddAlbum {
        Album album;
        bool restore = false;  // the album as it stood: parent and smart-album checks skipped
    };
    struct RemoveAlbum {
        AlbumId id;
    };
    struct RenameAlbum {
        AlbumId id;
        std::string name;
    };
    struct MoveAlbum {
        AlbumId id;
        std::optional<AlbumId> parent;  // none: the top level
    };
    struct SetAlbumOrder {
        AlbumId id;
        std::optional<std::uint32_t> order;
    };
    struct SetAlbumPhotos {
        AlbumId id;
        std::vector<PhotoId> photos;
        bool restore = false;  // the list as it stood: also for a folder or a smart album
    };
    struct SetAlbumCover {
        AlbumId id;
        std::optional<PhotoId> cover;
    };
    struct SetAlbumRules {
        AlbumId id;
        std::shared_ptr<const SmartFilter> rules;  // never null in an operation that was read
        bool restore = false;                      // the rules as they stood: not validated
    };
    // ---- stack kinds ----
    struct AddStack {
        Stack stack;
        bool restore = false;  // the stack as it stood: its photo list not validated
    };
    struct RemoveStack {
        StackId id;
    };
    struct SetStack {
        StackId id;
        std::vector<PhotoId> photos;
        bool collapsed = false;
        bool restore = false;  // the list as it stood: not validated
    };
    // ---- photo file kinds ----
    struct SetCaptured {
        PhotoId id;
        std::optional<std::string> captured;
    };
    struct SetAnalysis {
        PhotoId id;
        std::optional<Analysis> analysis;
    };
    struct SetFile {
        PhotoId id;
        std::string file_name;
        Source source;
    };
    struct Relink {
        PhotoId id;
        std::string file_name;
        Source source;
        std::optional<std::string> format;  // none keeps the photo's format
    };
    struct SetContent {
        PhotoId id;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint64_t file_size = 0;
        std::optional<std::string> content_hash;
        std::optional<std::string> preview_only;
    };
    // ---- catalog kinds ----
    struct SetLabelName {
        ColorLabel label = ColorLabel::Red;
        std::optional<std::string> name;
    };
    struct SetBrowsed {
        std::string folder;
        std::optional<std::string> at;
    };
    struct Batch {
        std::vector<Op> ops;
    };

    // The kinds in their fixed order: the index is the integer tag of a batch element.
    using Kind = std::variant<AddPhoto, RemovePhoto, SetRating, SetFlag, SetLabel, SetDevelop, SetMeta,
                              SetDeleted, SetLocal, SetVersions, SetHistory, PushHistory, AddAlbum,
                              RemoveAlbum, RenameAlbum, MoveAlbum, SetAlbumOrder, SetAlbumPhotos,
                              SetAlbumCover, SetAlbumRules, AddStack, RemoveStack, SetStack, SetCaptured,
                              SetAnalysis, SetFile, Relink, SetContent, SetLabelName, SetBrowsed, Batch>;
    static constexpr std::size_t kKinds = std::variant_size_v<Kind>;

    Kind kind;

    Op() = default;
    template <class K>
    requires(!std::is_same_v<std::remove_cvref_t<K>, Op> && std::is_constructible_v<Kind, K&&>) Op(K&& k)
        : kind(std::forward<K>(k)) {}  // NOLINT(google-explicit-constructor)

    std::size_t index() const { return kind.index(); }
    // "setRating", "batch", ...
    std::string_view tag() const;
    template <class K>
    const K* get_if() const {
        return std::get_if<K>(&kind);
    }
    template <class K>
    K* get_if() {
        return std::get_if<K>(&kind);
    }

    // Calls `each` with every photo the operation names: the photo of a photo or file kind, the photos
    // and cover of an added album, the lists of album photos and stacks, a set cover, and what the
    // operations of a batch name. Repeats are not filtered out.
    void photo_ids(const std::function<void(PhotoId)>& each) const;

    // A copy: develop settings, smart-album rules and added photo records stay shared, everything
    // else is duplicated.
    Op clone() const { return *this; }

    // Appends the compact JSON text. The writer cannot fail: texts that are not UTF-8 are written
    // with U+FFFD in their place, a number that is not finite as null (Catalog::apply refuses both).
    void serialize(std::string& out) const;
    // The same text handed to a sink.
    void serialize(json::Sink& out) const;
    std::string to_json() const;
    // Reads one operation from a complete JSON text (only white space around it).
    static json::Result<Op> deserialize(std::string_view text);
    // Reads one operation from buffered content (json::ParseMode::Buffered): integer tags allowed.
    static json::Result<Op> from_buffered(json::Value content);

    // Field by field; develop settings and rules compare by content.
    friend bool operator==(const Op& a, const Op& b);
};

// The tag of each kind, in kind order.
std::string_view op_tag(std::size_t index);

// "SetRating { id: PhotoId(42), rating: 3 }": the kind's name and its fields, records nested in
// the same form (develop settings as their compact JSON).
std::string debug_text(const Op& op);

// Why the operation cannot be stored so that it reads back, or none: a text that is not UTF-8 or a
// number that is not finite anywhere in it, or arrays and objects nested deeper than the readers of
// the journal and of snapshots accept.
std::optional<std::string> find_unstorable(const Op& op);

}  // namespace vm::catalog
