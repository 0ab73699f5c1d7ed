// The records the catalog keeps: photos with their metadata, versions, history and analysis, albums and
// stacks. Plain data: the catalog changes them only through change operations, everybody else reads them.
#pragma once

#include <catalog/ids.hpp>
#include <catalog/out_of_line.hpp>
#include <catalog/sparse_text.hpp>
#include <cstdint>
#include <develop/settings.hpp>
#include <geom/types.hpp>
#include <memory>
#include <meta/region.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vm::catalog {

using develop::DevelopSettings;
using develop::EmbeddedLens;

// Develop settings are immutable once shared: a change installs a new handle, never edits the one it holds.
using SettingsHandle = std::shared_ptr<const DevelopSettings>;

SettingsHandle make_settings(DevelopSettings s);

// Where a photo's pixels come from: an original file by its path, or a painted demo scene by its number.
struct Source {
    struct File {
        std::string path;
        friend bool operator==(const File&, const File&) = default;
    };
    struct Demo {
        std::uint32_t scene = 0;
        friend bool operator==(const Demo&, const Demo&) = default;
    };
    std::variant<File, Demo> value;

    static Source file(std::string path) { return Source{File{std::move(path)}}; }
    static Source demo(std::uint32_t scene) { return Source{Demo{scene}}; }
    bool is_file() const { return std::holds_alternative<File>(value); }
    // The file path, or nullptr for a demo scene.
    const std::string* path() const {
        const auto* f = std::get_if<File>(&value);
        return f ? &f->path : nullptr;
    }
    friend bool operator==(const Source&, const Source&) = default;
};

// Regions are the metadata library's record.
using meta::kRegionKindWords;
using meta::Region;
using meta::RegionKind;

// Descriptive metadata of a photo. A value-initialised Meta is the empty metadata record. The texts most
// photos leave empty are sparse texts: a pointer each until they are set.
struct Meta {
    // The texts a search reads first, together.
    std::string camera;  // make and model joined, for display and search
    std::string lens;
    SparseText location;
    SparseText title;
    SparseText caption;
    std::vector<std::string> keywords;  // hierarchical levels joined by '|'
    std::optional<float> focal_mm;
    std::optional<float> aperture;
    std::string shutter;
    std::optional<std::uint32_t> iso;
    SparseText city;
    SparseText state;
    SparseText country;
    std::optional<std::pair<double, double>> gps;  // latitude, longitude in degrees
    SparseText alt_text;
    SparseText extended_description;
    SparseText copyright;
    CopyrightStatus copyright_status = CopyrightStatus::Unknown;
    SparseText usage_terms;
    SparseText copyright_url;
    SparseText creator;
    std::vector<Region> regions;
    std::string make;  // the file's own make and model, kept apart for the files written from the photo
    std::string model;

    // Defined in the library, as are Photo's.
    Meta();
    Meta(const Meta&);
    Meta(Meta&&) noexcept;
    Meta& operator=(const Meta&);
    Meta& operator=(Meta&&) noexcept;
    ~Meta();

    friend bool operator==(const Meta&, const Meta&);
};

// A named virtual copy of a photo's develop settings.
struct Version {
    std::string name;
    std::string created;
    SettingsHandle settings;
    bool auto_ = false;  // made by the program itself ("auto" in JSON)
};
bool operator==(const Version& a, const Version& b);

// One develop-history entry.
struct HistoryStep {
    std::string label;
    SettingsHandle settings;
};
bool operator==(const HistoryStep& a, const HistoryStep& b);

// The culling analysis a photo keeps.
struct Analysis {
    float sharpness = 0.0F;
    float clipped = 0.0F;
    std::optional<std::uint32_t> group;
    bool best = false;
    friend bool operator==(const Analysis&, const Analysis&) = default;
};

// The catalog record of one photo (its JSON form has its own order, the schema's). The members every
// filter test reads come first, with the texts a search reads and the metadata's searched texts next to
// them: a query of a large library is bound by the lines of memory it reads of each record.
struct Photo {
    PhotoId id;
    bool deleted = false;
    bool local = false;
    std::uint8_t rating = 0;
    Flag flag = Flag::None;
    std::optional<ColorLabel> label;
    MediaKind kind = MediaKind::Image;
    std::optional<std::string> captured;
    std::string file_name;
    std::string format;
    Meta meta;
    Source source;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t file_size = 0;
    std::string imported;
    SettingsHandle develop;
    OutOfLine<std::string> edited;
    std::vector<Version> versions;
    std::vector<HistoryStep> history;
    OutOfLine<double> duration;
    std::optional<std::pair<double, double>> as_shot_wb;  // kelvin, tint
    std::optional<std::string> content_hash;
    OutOfLine<EmbeddedLens> embedded_lens;  // the rarely-set members are held out of line
    OutOfLine<PhotoId> copy_of;
    OutOfLine<std::string> copy_name;
    SettingsHandle import_look;  // null when absent
    OutOfLine<Analysis> analysis;
    OutOfLine<std::string> preview_only;
    OutOfLine<std::uint64_t> local_baseline;

    // Defined in the library: the record is large, and every includer would compile its own copies.
    Photo();
    Photo(const Photo&);
    Photo(Photo&&) noexcept;
    Photo& operator=(const Photo&);
    Photo& operator=(Photo&&) noexcept;
    ~Photo();

    // A new photo: the arguments in their fields, every other field at its default, fresh default settings.
    static Photo make(PhotoId id, Source source, std::string file_name, std::string format,
                      std::uint32_t width, std::uint32_t height, std::string imported);

    // True when the raw white balance is relative to the camera's as-shot balance.
    bool relative_wb() const;
    // The settings the photo starts from before any look is applied.
    DevelopSettings camera_defaults() const;
    // The settings the import gave the photo: its import look, else the camera defaults.
    DevelopSettings import_defaults() const;
    // True when the photo counts as edited.
    bool is_edited() const;

    // 64-bit FNV-1a of the photo's compact JSON with local_baseline left out.
    std::uint64_t fingerprint() const;
    // Stores fingerprint() as local_baseline.
    void set_local_baseline();
    // True when a local photo can be shown not to have been worked on since it was added.
    bool untouched_local() const;
};
// Field by field; shared settings compare by the settings' own equality.
bool operator==(const Photo& a, const Photo& b);

// The rules of a smart album: a library filter (catalog/filter.hpp), shared and never edited in place.
struct Filter;
using SmartFilter = Filter;

// An album, a folder of albums or a smart album.
struct Album {
    AlbumId id;
    std::string name;
    std::optional<AlbumId> parent;
    bool folder = false;
    std::vector<PhotoId> photos;
    std::optional<PhotoId> cover;
    std::shared_ptr<const SmartFilter> smart;  // null when the album is not smart
    bool quick = false;
    std::optional<std::uint32_t> order;
};
bool operator==(const Album& a, const Album& b);

// A group of photos shown as one; the first member is the one shown when collapsed.
struct Stack {
    StackId id;
    std::vector<PhotoId> photos;
    bool collapsed = false;

    // Index of the first member equal to the id, or none.
    std::optional<std::size_t> position(PhotoId id) const;
    friend bool operator==(const Stack&, const Stack&) = default;
};

// The records live in the catalog's model module.
namespace model {
using catalog::Analysis;
}  // namespace model

}  // namespace vm::catalog
