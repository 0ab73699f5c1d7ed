/*
 * Each function here ignores the bytes and options it receives and returns an unsupported error
 * with the detail "pending", so a caller gets a failed Result and no pixels; the error names a
 * fixed format, except in other, which reports its caller's.
 */
#include "formats.hpp"

namespace vm::codecs {
namespace jxl {
Result<Decoded> decode(Bytes, const DecodeOptions&) {
    return base::unexpected(Error::unsupported(Format::Jxl, "pending"));
}
}  // namespace jxl
namespace psd {
Result<Dims> header(Bytes) {
    return base::unexpected(Error::unsupported(Format::Psd, "pending"));
}
Result<Decoded> decode(Bytes, const DecodeOptions&) {
    return base::unexpected(Error::unsupported(Format::Psd, "pending"));
}
}  // namespace psd
namespace other {
Result<Decoded> decode(Bytes, Format f, const DecodeOptions&) {
    return base::unexpected(Error::unsupported(f, "pending"));
}
}  // namespace other
namespace heif_codec {
Result<Decoded> decode(Bytes, const DecodeOptions&) {
    return base::unexpected(Error::unsupported(Format::Heif, "pending"));
}
}  // namespace heif_codec
}  // namespace vm::codecs
