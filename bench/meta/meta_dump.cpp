// meta_dump: prints the metadata record of each file given, one JSON object per line.
// Used to compare whole-process timings against exiftool and exiv2.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <meta/extract.hpp>
#include <string>
#include <vector>

namespace {

std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Collects the inside of an object without its braces, which main adds when printing. Fields
// appear in the order they were added, and a key added twice would appear twice.
struct Obj {
    std::string body;
    // raw must already be valid JSON, since it is inserted as it is; text has to go through quote
    // first. The key is not escaped either, so it should be a plain literal.
    void add(const char* k, const std::string& raw) {
        if (!body.empty()) body += ",";
        body += fmt::format("\"{}\":{}", k, raw);
    }
    template <class T>
    void opt_num(const char* k, const std::optional<T>& v) {
        // The unary plus promotes small integer types to int, so that they print as numbers and
        // not as characters.
        if (v) add(k, fmt::format("{}", +*v));
    }
    void opt_text(const char* k, const std::optional<std::string>& v) {
        if (v) add(k, quote(*v));
    }
    void list(const char* k, const std::vector<std::string>& v) {
        // An empty list leaves the key out, in line with the absent optionals.
        if (v.empty()) return;
        std::string s = "[";
        for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + quote(v[i]);
        add(k, s + "]");
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: meta_dump FILE...\n");
        // 2 marks wrong usage, as against 1 for a file that failed.
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        // The file is mapped, not read: only the pages the walk touches are loaded.
        int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0) {
            std::fprintf(stderr, "meta_dump: cannot read %s\n", argv[i]);
            // fstat may fail after open succeeded, so the descriptor is closed here when there is
            // one.
            if (fd >= 0) close(fd);
            status = 1;
            continue;
        }
        const std::size_t size = static_cast<std::size_t>(st.st_size);
        // mmap refuses a length of 0, so an empty file skips it and keeps a null pointer. That
        // differs from MAP_FAILED, so the file goes on to the extractor as an empty span.
        void* map = size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
        // A mapping outlives its descriptor, so closing here covers the failure path below as
        // well.
        close(fd);
        if (map == MAP_FAILED) {
            std::fprintf(stderr, "meta_dump: cannot map %s\n", argv[i]);
            status = 1;
            continue;
        }
        vm::meta::Metadata m = vm::meta::extract({static_cast<const std::uint8_t*>(map), size});
        // The text fields used below are std::string values of their own, so they do not need the
        // mapping any more.
        if (map) munmap(map, size);
        Obj o;
        o.add("file", quote(argv[i]));
        o.opt_text("make", m.make);
        o.opt_text("model", m.model);
        o.opt_text("serial", m.serial_number);
        o.opt_text("software", m.software);
        o.opt_text("lens_make", m.lens_make);
        o.opt_text("lens", m.lens);
        if (m.captured) o.add("captured", quote(m.captured->to_iso()));
        o.opt_num("shutter", m.shutter);
        o.opt_num("aperture", m.aperture);
        o.opt_num("iso", m.iso);
        o.opt_num("focal_mm", m.focal_mm);
        o.opt_num("focal_35mm", m.focal_35mm);
        if (m.flash) o.add("flash", fmt::format("{}", m.flash->value));
        o.opt_num("exposure_bias", m.exposure_bias);
        // EXIF numbers orientations from 1, the enumeration from 0: the enumerator with value 0 is
        // printed as 1.
        if (m.orientation) o.add("orientation", fmt::format("{}", static_cast<int>(*m.orientation) + 1));
        if (m.gps) {
            o.add("lat", fmt::format("{}", m.gps->lat));
            o.add("lon", fmt::format("{}", m.gps->lon));
            if (m.gps->alt) o.add("alt", fmt::format("{}", *m.gps->alt));
        }
        o.opt_num("width", m.width);
        o.opt_num("height", m.height);
        o.opt_text("creator", m.creator);
        o.opt_text("copyright", m.copyright);
        o.opt_text("title", m.title);
        o.opt_text("caption", m.caption);
        o.opt_text("city", m.city);
        o.opt_text("country", m.country);
        o.opt_num("rating", m.rating);
        o.opt_text("label", m.label);
        o.list("keywords", m.keywords);
        o.list("hierarchical_keywords", m.hierarchical_keywords);
        if (!m.regions.empty()) o.add("regions", fmt::format("{}", m.regions.size()));
        std::fputs(("{" + o.body + "}\n").c_str(), stdout);
    }
    return status;
}
