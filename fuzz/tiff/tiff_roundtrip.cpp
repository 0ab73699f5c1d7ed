// Whatever the reader accepts, rebuilt as builders and written, reads back with the same values.
#include <cstddef>
#include <cstdint>
#include <tiff/tiff.hpp>
#include <tiff/writer.hpp>

using namespace vm::tiff;

namespace {

// Parses the input, rebuilds its top-level directories as builders, writes them with the source's
// order and big flag, parses the output again and traps where the two trees differ. The tags
// listed here lead to child directories; rebuild and same skip them and follow the children
// themselves. unsuitable has to pass every directory first, because same would report a difference
// for inputs it cannot compare.
bool pointer_tag(std::uint16_t tag) {
    return tag == 330 || tag == 34665 || tag == 34853 || tag == 40965;
}

IfdBuilder rebuild(const Ifd& ifd) {
    IfdBuilder b;
    for (const Entry& e : ifd.entries)
        if (!pointer_tag(e.tag)) b.set(e.tag, e.value);
    for (const Ifd& s : ifd.sub_ifds) b.sub_ifds.push_back(rebuild(s));
    if (ifd.exif) b.set_child(34665, rebuild(*ifd.exif));
    if (ifd.gps) b.set_child(34853, rebuild(*ifd.gps));
    if (ifd.interop) b.set_child(40965, rebuild(*ifd.interop));
    return b;
}

// Same values for every non-pointer tag, and the same shape of children.
bool same(const Ifd& a, const Ifd& b) {
    // Each side has its own cursor, so tags 256, 330, 700 match 256, 700: once 256 agrees, ia
    // steps over 330 and both cursors stand on 700.
    std::size_t ia = 0, ib = 0;
    for (;;) {
        while (ia < a.entries.size() && pointer_tag(a.entries[ia].tag)) ++ia;
        while (ib < b.entries.size() && pointer_tag(b.entries[ib].tag)) ++ib;
        if (ia == a.entries.size() || ib == b.entries.size()) break;
        if (a.entries[ia].tag != b.entries[ib].tag || !(a.entries[ia].value == b.entries[ib].value))
            return false;
        ++ia;
        ++ib;
    }
    // The loop ends when either side runs out, so an entry left on the other one still counts as a
    // difference.
    if (ia != a.entries.size() || ib != b.entries.size()) return false;
    if (a.sub_ifds.size() != b.sub_ifds.size()) return false;
    for (std::size_t k = 0; k < a.sub_ifds.size(); ++k)
        if (!same(a.sub_ifds[k], b.sub_ifds[k])) return false;
    for (auto m : {&Ifd::exif, &Ifd::gps, &Ifd::interop}) {
        // Compares presence alone: two absent children match, and the line below dereferences only
        // when both exist.
        if (!(a.*m) != !(b.*m)) return false;
        if (a.*m && !same(*(a.*m), *(b.*m))) return false;
    }
    return true;
}

// Inputs the comparison cannot judge: NaN never compares equal, and an IFD holding only pointer
// tags would be written back empty.
bool unsuitable(const Ifd& i) {
    bool plain = false;
    for (const Entry& e : i.entries) {
        plain = plain || !pointer_tag(e.tag);
        if (const auto* f = e.value.elements<float>())
            for (float x : *f)
                if (x != x) return true;
        if (const auto* d = e.value.elements<double>())
            for (double x : *d)
                if (x != x) return true;
    }
    return !plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto t = Tiff::parse(Bytes(data, size));
    if (!t) return 0;
    for (const Ifd* i : t->all_ifds())
        if (unsuitable(*i)) return 0;
    std::vector<IfdBuilder> builders;
    for (const Ifd& i : t->ifds) builders.push_back(rebuild(i));
    auto out = TiffWriter{t->order, t->big}.write(builders);
    // A refusal by the writer ends the run quietly; only output it did produce must read back.
    if (!out) return 0;
    ParseOptions wide;
    // Raised to the maximum so that this limit cannot be why the written file fails to read.
    wide.max_value_bytes = ~0ULL;
    auto back = Tiff::parse_with(*out, wide);
    if (!back || back->ifds.size() != t->ifds.size()) __builtin_trap();
    for (std::size_t k = 0; k < t->ifds.size(); ++k)
        if (!same(t->ifds[k], back->ifds[k])) __builtin_trap();
    return 0;
}
