// Colour stated as ITU-T H.273 code points (an nclx colour property): the space it names and the
// samples made linear by its transfer curve. Perceptual-quantiser and hybrid log-gamma signals are
// display-referred HDR: they come out with the reference white of 203 cd/m² (ITU-R BT.2408) at 1.0,
// highlights above it.
#pragma once

#include <codecs/convert.hpp>
#include <codecs/space.hpp>
#include <cstdint>
#include <optional>

namespace vm::codecs::nclx {

// The named space of the primaries and the transfer curve, with the samples' own decoding: `declared`
// for a curve that `finish` applies, or else `linear` after `linearize` has turned the samples to
// linear floats. Absent for code points outside BT.709/sRGB, Display P3 and BT.2020 primaries and the
// BT.709, sRGB, gamma 2.2 and 2.8, linear, PQ and HLG curves, and when both are unspecified; one
// unspecified beside a stated one counts as sRGB's.
std::optional<SourceSpace> declared(std::uint16_t primaries, std::uint16_t transfer);

// True for the PQ and HLG curves, whose samples `linearize` converts itself.
bool is_hdr(std::uint16_t transfer);

// Turns 8- or 16-bit RGB or RGBA samples with the PQ or HLG curve into linear floats (alpha as v / max),
// in the primaries of `space`; `buf.samples` becomes float. Other transfer values leave `buf` as it is.
void linearize(convert::Buf& buf, std::uint16_t transfer, NamedSpace space);

// The PQ signal (0…1) as linear light with 203 cd/m² at 1.0.
float pq_to_linear(float signal);

}  // namespace vm::codecs::nclx
