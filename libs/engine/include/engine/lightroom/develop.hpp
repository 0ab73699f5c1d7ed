#pragma once
// A catalog photo's develop settings (Lightroom's Lua table text) as the program's settings: the
// sentinel -999999 dropped, the table turned into camera-raw properties and translated, and the
// crop moved from the catalog's unrotated frame into the photo's oriented frame.

#include <develop/settings.hpp>
#include <engine/lightroom/catalog.hpp>
#include <formats/crs.hpp>
#include <geom/orientation.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vm::json {
class Value;
}

namespace vm::engine::lightroom_catalog {

// The photo's orientation from its two-letter catalog code ("AB" Normal ... "DA" Rotate270);
// anything else is Normal.
geom::Orientation orientation_from_code(std::string_view code);

// Moves the crop of a partial settings value ("crop"/"geometry" with "rect" and "angle") from the
// frame of the unrotated image of width over height `width`/`height` into the oriented frame. Does
// nothing without a usable crop, or for a Normal photo whose crop is not straightened.
void orient_crop(json::Value& partial, geom::Orientation orientation, double width, double height);

struct CatalogDevelop {
    develop::DevelopSettings settings;  // `current` with the catalog's settings applied
    std::vector<std::string> unmapped;  // what has no counterpart, for the import report
};

// The photo's catalog settings applied to `current`. `kind`, `width` and `height` are the library
// photo's. A failure is the warning text: "image {} settings: {}".
Result<CatalogDevelop> develop_from_catalog(const CatalogPhoto& photo,
                                            const develop::DevelopSettings& current,
                                            formats::crs::PhotoKind kind, double width, double height);

// `develop_from_catalog` made ahead of the commit for a photo without settings of its own, of the kind
// and size a new library photo of the catalog photo gets; used only when the photo's record has them.
struct TranslatedSettings {
    formats::crs::PhotoKind kind = formats::crs::PhotoKind::NotRaw;
    double width = 0.0;
    double height = 0.0;
    Result<CatalogDevelop> made;  // applied to `develop::DevelopSettings{}`
};

}  // namespace vm::engine::lightroom_catalog
