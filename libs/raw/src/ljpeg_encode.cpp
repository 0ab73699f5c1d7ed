// Lossless JPEG encoding with Huffman tables optimised per component (T.81 Annex K.2, K.3).
#include <raw/ljpeg.hpp>
#include <stdexcept>

#include "ljpeg_predict.hpp"

namespace vm::raw::ljpeg {

namespace {

// Turns interleaved 16-bit samples into one complete lossless JPEG stream in memory. The encoder
// first computes a difference between each sample and its prediction, then counts the sizes of
// those differences per component, derives one Huffman table per component from the counts, and
// only then writes headers and coded data. The order matters because the tables come before the
// data in the stream yet depend on all the differences. The bit writer and the marker code append
// to the same byte vector, so pending bits must be flushed before a marker is pushed directly.
class BitWriter {
  public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    // Fewer than 8 bits are pending between calls and n is at most 16 here, so 23 live bits are
    // the maximum. Bits already written drift upwards in the accumulator and are cut off by the
    // cast to a byte.
    void put(std::uint32_t value, unsigned n) {
        if (n == 0) return;
        acc_ = (acc_ << n) | (value & ((std::uint64_t{1} << n) - 1));
        count_ += n;
        while (count_ >= 8) {
            byte(static_cast<std::uint8_t>(acc_ >> (count_ - 8)));
            count_ -= 8;
        }
    }
    // Pads pending bits with 1-bits to a whole byte.
    void flush() {
        if (count_ == 0) return;
        const unsigned pad = 8 - count_;
        put((1u << pad) - 1, pad);
    }
    void clear() {
        acc_ = 0;
        count_ = 0;
    }

  private:
    // A zero byte follows each 0xFF of coded data so that a decoder does not read it as a marker.
    // Real markers must therefore bypass this method.
    void byte(std::uint8_t b) {
        out_.push_back(b);
        if (b == 0xFF) out_.push_back(0x00);
    }
    std::vector<std::uint8_t>& out_;
    std::uint64_t acc_ = 0;
    unsigned count_ = 0;
};

// The bit length of the magnitude, used as the Huffman symbol: 5 and -5 both give 3. Differences
// run from -32767 to 32768, so category 16 stands for the single value 32768.
unsigned category(std::int32_t d) {
    if (d == 0) return 0;
    if (d == 32768) return 16;
    std::uint32_t m = static_cast<std::uint32_t>(d < 0 ? -d : d);
    unsigned n = 0;
    while (m) {
        ++n;
        m >>= 1;
    }
    return n;
}

// counts[l - 1] is the number of codes of length l, and values lists the symbols from shortest
// code to longest.
struct Table {
    std::array<std::uint8_t, 16> counts{};
    std::vector<std::uint8_t> values;
};

// An optimal length-limited code for the 17 categories (T.81 Figures K.1 to K.4).
Table build_table(const std::array<std::uint64_t, 17>& frequencies) {
    constexpr int kSymbols = 18;  // 17 categories and the reserved symbol
    std::array<std::uint64_t, kSymbols> freq{};
    for (int i = 0; i < 17; ++i) freq[i] = frequencies[i];
    // The reserved symbol takes part in the merging so that its code can be dropped afterwards,
    // which keeps the all-ones code unused. It also gives a component with a single category
    // something to merge with, so that category gets a 1-bit code instead of none.
    freq[17] = 1;
    std::array<int, kSymbols> codesize{}, others{};
    others.fill(-1);
    for (;;) {
        int v1 = -1, v2 = -1;
        for (int v = 0; v < kSymbols; ++v)
            if (freq[v] > 0 && (v1 < 0 || freq[v] <= freq[v1])) v1 = v;
        for (int v = 0; v < kSymbols; ++v)
            if (v != v1 && freq[v] > 0 && (v2 < 0 || freq[v] <= freq[v2])) v2 = v;
        if (v2 < 0) break;
        freq[v1] += freq[v2];
        freq[v2] = 0;
        ++codesize[v1];
        // others chains the members of a merged subtree. Joining two subtrees puts each member one
        // level deeper, so both chains are walked to add 1, and the end of the first is linked to
        // the start of the second.
        while (others[v1] >= 0) {
            v1 = others[v1];
            ++codesize[v1];
        }
        others[v1] = v2;
        ++codesize[v2];
        while (others[v2] >= 0) {
            v2 = others[v2];
            ++codesize[v2];
        }
    }
    std::array<int, 33> bits{};
    for (int v = 0; v < kSymbols; ++v)
        if (codesize[v] > 0) ++bits[std::min(codesize[v], 32)];
    // Two codes of length i give way: one takes their shared prefix at i - 1, the other pairs up
    // with a code of length j that moves down to j + 1. With i = 17 and j = 15, length 17 loses 2,
    // length 16 gains 3 and length 15 loses 1.
    for (int i = 32; i > 16; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0) --j;
            bits[i] -= 2;
            bits[i - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    }
    int i = 16;
    while (i > 0 && bits[i] == 0) --i;
    if (i > 0) --bits[i];
    Table t;
    for (int l = 1; l <= 16; ++l) t.counts[l - 1] = static_cast<std::uint8_t>(bits[l]);
    // The unshortened lengths serve only as the sort order here; the adjusted counts decide the
    // final lengths.
    for (int size = 1; size <= 32; ++size)
        for (int v = 0; v < 17; ++v)
            if (codesize[v] == size) t.values.push_back(static_cast<std::uint8_t>(v));
    return t;
}

void put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

// Codes of one length are consecutive, and each step to the next length appends a 0 bit: counts 0,
// 2, 1 give 00, 01 and 100. A value above 16 uses up a code without being recorded, and absent
// categories keep length 0.
std::array<std::pair<std::uint32_t, std::uint8_t>, 17> canonical_codes(
    std::span<const std::uint8_t, 16> counts, std::span<const std::uint8_t> values) {
    std::array<std::pair<std::uint32_t, std::uint8_t>, 17> codes{};
    std::uint32_t code = 0;
    std::size_t k = 0;
    for (unsigned l = 1; l <= 16; ++l) {
        for (unsigned i = 0; i < counts[l - 1] && k < values.size(); ++i, ++k) {
            if (values[k] < 17) codes[values[k]] = {code, static_cast<std::uint8_t>(l)};
            ++code;
        }
        code <<= 1;
    }
    return codes;
}

std::vector<std::uint8_t> encode(std::span<const std::uint16_t> samples, unsigned width, unsigned height,
                                 unsigned components, unsigned precision, unsigned predictor,
                                 unsigned restart_interval) {
    if (components < 1 || components > 4 || precision < 2 || precision > 16 || predictor < 1 ||
        predictor > 7 || width < 1 || width > 65535 || height < 1 || height > 65535 ||
        restart_interval > 65535)
        throw std::invalid_argument("ljpeg::encode: parameters out of range");
    const std::size_t C = components, X = width, Y = height;
    if (samples.size() != X * Y * C) throw std::invalid_argument("ljpeg::encode: sample count mismatch");

    // 1. differences
    std::vector<std::int32_t> diff(samples.size());
    std::vector<std::size_t> restarts;
    const std::int32_t p0 = 1 << (precision - 1);
    unsigned countdown = restart_interval;
    for (std::size_t y = 0; y < Y; ++y) {
        bool row_restarted = false;
        for (std::size_t x = 0; x < X; ++x) {
            bool fresh = false;
            if (restart_interval != 0) {
                // With an interval of 3, pixels 0 to 2 count down to 0, pixel 3 restarts and sets
                // 2, and pixel 6 restarts next.
                if (countdown == 0) {
                    restarts.push_back((y * X + x) * C);
                    countdown = restart_interval - 1;
                    fresh = true;
                    row_restarted = true;
                } else {
                    --countdown;
                }
            }
            for (std::size_t c = 0; c < C; ++c) {
                const std::size_t i = (y * X + x) * C + c;
                std::int32_t pred;
                if ((y == 0 && x == 0) || fresh) {
                    pred = p0;
                } else if (y == 0 || row_restarted) {
                    pred = samples[i - C];
                } else if (x == 0) {
                    pred = samples[i - X * C];
                } else {
                    const std::int32_t ra = samples[i - C], rb = samples[i - X * C],
                                       rc = samples[i - X * C - C];
                    pred = ljpeg::predict(predictor, ra, rb, rc);
                }
                // Differences are taken modulo 65536: a sample of 0 predicted as 65535 gives 1,
                // not -65535.
                const std::uint32_t residue = static_cast<std::uint32_t>(samples[i] - pred) & 0xFFFF;
                diff[i] = residue <= 32768 ? static_cast<std::int32_t>(residue)
                                           : static_cast<std::int32_t>(residue) - 65536;
            }
        }
    }

    // 2. statistics and 3. tables
    std::vector<std::array<std::uint64_t, 17>> freq(C);
    for (std::size_t i = 0; i < diff.size(); ++i) ++freq[i % C][category(diff[i])];
    std::vector<Table> tables;
    std::vector<std::array<std::pair<std::uint32_t, std::uint8_t>, 17>> codes;
    for (std::size_t c = 0; c < C; ++c) {
        tables.push_back(build_table(freq[c]));
        codes.push_back(canonical_codes(tables.back().counts, tables.back().values));
    }

    // 4. writing
    std::vector<std::uint8_t> out;
    out.reserve(samples.size() + 1024);
    out.insert(out.end(), {0xFF, 0xD8, 0xFF, 0xC3});
    put16(out, 8 + 3 * components);
    out.push_back(static_cast<std::uint8_t>(precision));
    put16(out, height);
    put16(out, width);
    out.push_back(static_cast<std::uint8_t>(components));
    for (unsigned i = 1; i <= components; ++i) out.insert(out.end(), {static_cast<std::uint8_t>(i), 0x11, 0});
    for (std::size_t k = 0; k < C; ++k) {
        out.insert(out.end(), {0xFF, 0xC4});
        put16(out, 19 + static_cast<unsigned>(tables[k].values.size()));
        out.push_back(static_cast<std::uint8_t>(k));
        out.insert(out.end(), tables[k].counts.begin(), tables[k].counts.end());
        out.insert(out.end(), tables[k].values.begin(), tables[k].values.end());
    }
    if (restart_interval != 0) {
        out.insert(out.end(), {0xFF, 0xDD, 0x00, 0x04});
        put16(out, restart_interval);
    }
    out.insert(out.end(), {0xFF, 0xDA});
    put16(out, 6 + 2 * components);
    out.push_back(static_cast<std::uint8_t>(components));
    for (unsigned i = 1; i <= components; ++i)
        out.insert(out.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>((i - 1) * 16)});
    out.insert(out.end(), {static_cast<std::uint8_t>(predictor), 0, 0});

    BitWriter w(out);
    std::size_t next_restart = 0;
    unsigned marker = 0;
    for (std::size_t i = 0; i < diff.size(); ++i) {
        if (next_restart < restarts.size() && restarts[next_restart] == i) {
            // The pending bits must be out before the marker, which is written past the byte
            // stuffing and cycles through 0xD0 to 0xD7.
            w.flush();
            out.push_back(0xFF);
            out.push_back(static_cast<std::uint8_t>(0xD0 + marker));
            marker = (marker + 1) & 7;
            w.clear();
            ++next_restart;
        }
        const std::int32_t d = diff[i];
        const unsigned s = category(d);
        const auto [code, len] = codes[i % C][s];
        w.put(code, len);
        // The s low bits tell apart the values of a category, negatives being stored as d - 1: in
        // category 2, -3 is 00, -2 is 01, 2 is 10 and 3 is 11. Categories 0 and 16 hold one value
        // each and need no extra bits.
        if (s >= 1 && s <= 15) w.put(static_cast<std::uint32_t>(d > 0 ? d : d - 1), s);
    }
    w.flush();
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

}  // namespace vm::raw::ljpeg
