// Pentax PEF decoding, and the 12-bit prefix-code table and container helpers that the Nikon decoder
// shares with it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <raster/buffer.hpp>
#include <raw/raw_image.hpp>
#include <span>
#include <tiff/makernote.hpp>
#include <tiff/tiff.hpp>
#include <vector>

namespace vm::raw::vendor::pef {

using Bytes = std::span<const std::uint8_t>;

// A lookup table indexed by the next 12 bits of a stream (most significant first): the symbol whose
// code starts those bits and the code's length; length 0 marks bits that start no code.
class Huffman {
  public:
    struct Code {
        std::uint16_t code = 0;   // left-aligned in 12 bits
        std::uint8_t length = 0;  // 0: the symbol is unused
    };
    struct Entry {
        std::uint8_t symbol = 0;
        std::uint8_t length = 0;
    };
    static constexpr unsigned kBits = 12;
    static constexpr std::size_t kMaxSymbols = 17;

    // `codes` is indexed by symbol. A used symbol above 16 or a code longer than 12 bits is refused;
    // where codes overlap the earlier symbol keeps its entries.
    static Result<Huffman> make(std::span<const Code> codes);
    Entry at(std::uint32_t next12) const noexcept { return table_[next12 & 0xFFF]; }

  private:
    std::array<Entry, 1u << kBits> table_{};
};

// The table of maker-note tag 0x220 in the note's byte order.
Result<Huffman> table(Bytes bytes, tiff::ByteOrder order);
// W × H samples of `bits` depth coded with `table` (two interleaved predictors per row parity).
Result<raster::PixelBuffer<std::uint16_t>> decode_huffman(Bytes data, const Huffman& table,
                                                          std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t bits);
// The sensor area without dark borders at the left and right edges.
Rect dark_trimmed(std::span<const std::uint16_t> samples, std::size_t width, std::size_t height);

Result<RawImage> decode(Bytes bytes, bool header_only);

// Shared with the Nikon decoder.
// The maker note named by the EXIF IFD's MakerNote tag, or none.
std::optional<tiff::MakerNote> maker_note(const tiff::Tiff& t, Bytes bytes);
// A 2×2 layout from CFARepeatPatternDim (2, 2) and four CFAPattern bytes of at most 2, or none.
std::optional<Cfa> cfa_from_tags(const tiff::Ifd& ifd);
// EXIF orientation 2..8 as the index v − 1; anything else 0.
std::uint8_t orientation(const tiff::Ifd& ifd0);
// A maker-note tag's values as numbers; none when absent.
std::optional<std::vector<double>> note_numbers(const std::optional<tiff::MakerNote>& note,
                                                std::uint16_t tag);

}  // namespace vm::raw::vendor::pef
