#include <meta/exif.hpp>
#include <meta/extract.hpp>
#include <meta/iptc.hpp>
#include <meta/xmp.hpp>

#include "located.hpp"

namespace vm::meta {

Metadata extract(std::span<const std::uint8_t> file) {
    detail::Located blocks;
    detail::locate(file, blocks);
    Metadata m;
    // A TIFF-based file was parsed while being recognised: read its structure instead of parsing again.
    if (blocks.tiff)
        m = from_tiff(*blocks.tiff);
    else if (blocks.exif)
        m = read_exif(*blocks.exif);
    if (blocks.iptc) m.fill_missing(parse_iptc(*blocks.iptc));
    if (blocks.xmp) {
        if (auto x = parse_xmp(*blocks.xmp)) {
            m.overlay_user_fields(x->metadata);
            m.refine_captured(x->metadata);
            m.fill_missing(x->metadata);
        }
    }
    return m;
}

}  // namespace vm::meta
