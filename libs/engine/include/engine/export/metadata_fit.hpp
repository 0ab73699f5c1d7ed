#pragma once
// A JPEG carries its EXIF block and its XMP packet in one APP1 segment each (64 KiB at most, and the
// encoder writes no extended XMP): the fields that would overflow a segment are left out of a JPEG
// export's metadata, and the export names them.

#include <meta/metadata.hpp>
#include <string>
#include <vector>

namespace vm::engine::exports {

// Removes from `metadata`, largest first, the text fields (and the keyword list) until its EXIF block
// and its XMP packet each fit one JPEG APP1 segment; returns the names of the fields removed, in that
// order, as the metadata commands name them ("title", "caption", "keywords", …). Nothing is removed
// from metadata that fits.
std::vector<std::string> fit_jpeg_segments(meta::Metadata& metadata);

}  // namespace vm::engine::exports
