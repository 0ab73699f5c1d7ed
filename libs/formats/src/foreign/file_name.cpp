/*
 * Takes stems and extensions from paths and text from file bytes, passing whatever is not UTF-8
 * through a lossy conversion.
 */
#include <base/utf8.hpp>
#include <filesystem>
#include <formats/foreign/file_name.hpp>

namespace vm::formats::foreign {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string lossy(std::string s) {
    return base::is_utf8(s) ? s : base::utf8_lossy(s);
}

}  // namespace

std::optional<std::string> file_stem(std::string_view path) {
    // Only the last extension is cut off: "a/b.tar.gz" gives "b.tar", and ".profile" stays whole.
    auto stem = std::filesystem::path(path).stem().native();
    if (stem.empty()) return std::nullopt;
    return lossy(std::move(stem));
}

std::string extension_lower(std::string_view path) {
    auto ext = std::filesystem::path(path).extension().native();
    // The extension comes with its dot, which is dropped; "X.XMP" gives "xmp".
    if (!ext.empty()) ext.erase(0, 1);
    return base::to_ascii_lower(lossy(std::move(ext)));
}

std::string text_without_boms(std::span<const unsigned char> bytes) {
    std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string text = base::is_utf8(raw) ? std::string(raw) : base::utf8_lossy(raw);
    std::size_t start = 0;
    while (std::string_view(text).substr(start).starts_with(kBom)) start += kBom.size();
    // Repeated marks are counted first and erased in one go; two of them make `start` 6.
    text.erase(0, start);
    return text;
}

}  // namespace vm::formats::foreign
