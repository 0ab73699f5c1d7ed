// Test-only writers of synthetic Nikon NEF/NRW and Pentax PEF files with known samples.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tiff/tiff.hpp>
#include <vector>

namespace vm::raw::test::nps {

using Tags = std::map<std::uint16_t, tiff::Value>;

// MSB-first bit writer.
class BitSink {
  public:
    void put(std::uint32_t value, unsigned n);
    std::vector<std::uint8_t> finish();  // pads the last byte with zeros

  private:
    std::vector<std::uint8_t> out_;
    std::uint64_t acc_ = 0;
    unsigned count_ = 0;
};

// One IFD whose value offsets count from the note's base, the IFD itself at `ifd_pos` from the base.
std::vector<std::uint8_t> note_ifd(const Tags& tags, bool big, std::uint32_t ifd_pos);
// "Nikon\0" version 2 maker note with an embedded TIFF header.
std::vector<std::uint8_t> nikon_note(const Tags& tags, bool big);
// "PENTAX \0" maker note, offsets counted from the note's start.
std::vector<std::uint8_t> pentax_note(const Tags& tags, bool big);

// A code per symbol: (code, length), canonical from lengths.
struct Code {
    std::uint32_t code = 0;
    unsigned length = 0;
};

// Nikon's four trees written out as codes per symbol (absent symbols have length 0).
std::vector<Code> nikon_tree(bool curve, unsigned bits);
// Differences from the two interleaved predictors per row parity, coded with `codes`; the seeds are
// (even c0, even c1, odd c0, odd c1). Returns none when a difference has no code.
std::optional<std::vector<std::uint8_t>> encode_predicted(const std::vector<std::uint16_t>& values,
                                                          std::uint32_t w, std::uint32_t h,
                                                          const std::vector<Code>& codes,
                                                          const std::array<std::int32_t, 4>& seeds);

// A Pentax Huffman table (tag 0x220) for 17 symbols with the given lengths, in the byte order; codes
// are canonical.
std::vector<std::uint8_t> pentax_table(const std::vector<unsigned>& lengths, bool big,
                                       std::vector<Code>& codes);

// Uncompressed sample packing.
std::vector<std::uint8_t> pack_msb(const std::vector<std::uint16_t>& s, unsigned bits,
                                   std::uint32_t row_samples);
std::vector<std::uint8_t> pack_words16(const std::vector<std::uint16_t>& s, bool big);
std::vector<std::uint8_t> pack_words32_msb(const std::vector<std::uint16_t>& s, unsigned bits,
                                           std::uint32_t row_samples, bool big);

struct RawSpec {
    std::uint32_t width = 0, height = 0, bits = 12;
    std::uint16_t compression = 1;
    std::vector<std::uint8_t> strip;  // the whole image as one strip
    Tags raw_tags;                    // extra tags of the raw IFD
    Tags ifd0_tags;                   // extra tags of IFD0
    std::vector<std::uint8_t> maker_note;
    std::string make, model;
    bool big = false;
};
// NEF layout: IFD0 a small RGB thumbnail, the raw image in a SubIFD.
std::vector<std::uint8_t> write_nef(const RawSpec& s);
// PEF layout: the raw image in IFD0.
std::vector<std::uint8_t> write_pef(const RawSpec& s);

// `count` copies of `file`, each with a few bytes overwritten at pseudo-random places (deterministic).
std::vector<std::vector<std::uint8_t>> mutations(const std::vector<std::uint8_t>& file, std::size_t count,
                                                 std::uint32_t seed);

// A smooth test pattern with noise, values below 2^bits (deterministic).
std::vector<std::uint16_t> pattern(std::uint32_t w, std::uint32_t h, unsigned bits, std::uint32_t seed);

}  // namespace vm::raw::test::nps
