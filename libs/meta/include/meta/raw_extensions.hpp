#pragma once
// The file extensions of camera raw formats: the one list the importer's file filter and the catalog's
// white balance defaults read. It sits here, beside the makers, because the catalog links below the raw
// decoders.

#include <array>
#include <string_view>

namespace vm::meta::raw_extensions {

struct RawExtension {
    std::string_view text;  // lower case, without the dot
    // The maker states the white balance relative to the camera's as-shot balance.
    bool relative_white_balance = false;
};

inline constexpr std::array<RawExtension, 19> kRawExtensions{{
    {"dng", false}, {"cr2", true},  {"cr3", true},  {"nef", true},  {"nrw", true},
    {"arw", true},  {"raf", true},  {"orf", false}, {"rw2", true},  {"rwl", true},
    {"raw", true},  {"pef", true},  {"iiq", false}, {"crw", false}, {"mrw", false},
    {"x3f", false}, {"kdc", false}, {"mos", false}, {"erf", false},
}};

}  // namespace vm::meta::raw_extensions
