// Colour difference between renders of the same photo: every pair of the given JPEG files is decoded
// with libjpeg, read as sRGB (D65), converted to CIE Lab and compared pixel by pixel with CIEDE2000;
// the mean, median and 95th percentile are printed. Images of different sizes are compared over their
// common centred area: the larger one is cropped evenly on both sides (a developer that leaves out the
// photosites at the border of the sensor gives the same photo a few pixels smaller), never scaled.
//
//   bench_pipeline_delta_e <name=a.jpg> <name=b.jpg> [...]
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// After <cstdio>: jpeglib.h uses size_t and FILE without including their headers.
#include <jpeglib.h>

namespace {

// Compares JPEG renders of a photo by perceptual colour difference. load decodes a file row by row
// and turns each pixel into CIE Lab straight away, so an Image keeps floats in Lab and no RGB.
// main loads all the files first, then passes every pair to compare, which runs delta_e2000 over
// the common centred area and gathers a sum for the mean and a histogram for the percentiles. The
// histogram saves storing and sorting one value per pixel, at the price of percentiles in steps of
// 0.01.
struct Lab {
    float l, a, b;
};

// lab holds width × height pixels, row after row from the top. load sets all three together, and
// at relies on that without checking its bounds.
struct Image {
    std::string name;
    int width = 0, height = 0;
    std::vector<Lab> lab;

    const Lab& at(int x, int y) const {
        return lab[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)];
    }
};

constexpr double kPi = 3.14159265358979323846;
// D65 white of sRGB, XYZ with Y = 1.
constexpr double kWhiteX = 0.95047, kWhiteY = 1.0, kWhiteZ = 1.08883;
// CIE Lab's cube-root threshold and linear segment.
constexpr double kLabEpsilon = 216.0 / 24389.0, kLabKappa = 24389.0 / 27.0;
// Histogram of ΔE for the percentiles: kBinsPerUnit bins per unit of ΔE up to kMaxDeltaE.
constexpr int kBinsPerUnit = 100;
// Differences of this size or more share one last bin. They enter the mean at their true value,
// but a percentile can never exceed 100.
constexpr int kMaxDeltaE = 100;

double srgb_to_linear(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The two branches meet at the threshold: the cube root of 216/24389 is 6/29, and (8 + 16) / 116
// is 6/29 too. The straight segment avoids the steep slope of the cube root near black.
double lab_f(double t) {
    return t > kLabEpsilon ? std::cbrt(t) : (kLabKappa * t + 16.0) / 116.0;
}

// lin is the table of 256 linear values made in load, which spares three pow calls per pixel. Each
// row of the matrix adds up to the matching white coordinate (0.95047, 1 and 1.08883), so 255,
// 255, 255 gives L = 100 with a and b at 0, apart from rounding.
Lab to_lab(const std::array<double, 256>& lin, std::uint8_t r8, std::uint8_t g8, std::uint8_t b8) {
    const double r = lin[r8], g = lin[g8], b = lin[b8];
    const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    const double fx = lab_f(x / kWhiteX), fy = lab_f(y / kWhiteY), fz = lab_f(z / kWhiteZ);
    return {static_cast<float>(116.0 * fy - 16.0), static_cast<float>(500.0 * (fx - fy)),
            static_cast<float>(200.0 * (fy - fz))};
}

bool load(const std::string& path, Image& img) {
    FILE* f = std::fopen(path.c_str(), "rb");
    // False means that the file could not be opened. Fatal decoding errors do not come back here:
    // libjpeg's standard handler prints a message and ends the process.
    if (!f) return false;
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // The error handler must be in place before the decompressor is created, because creating it
    // can already report an error.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // Has to stand between the header, which sets the default colour space, and the start of
    // decompression, which fixes it. The three bytes per pixel of row depend on it, for greyscale
    // files too.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // The output dimensions are read after jpeg_start_decompress, which settles them.
    img.width = static_cast<int>(cinfo.output_width);
    img.height = static_cast<int>(cinfo.output_height);
    img.lab.resize(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height));
    std::array<double, 256> lin{};
    for (int i = 0; i < 256; ++i) lin[static_cast<std::size_t>(i)] = srgb_to_linear(i / 255.0);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(img.width) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Taken before the read, since jpeg_read_scanlines advances output_scanline.
        const auto y = static_cast<std::size_t>(cinfo.output_scanline);
        JSAMPROW p = row.data();
        jpeg_read_scanlines(&cinfo, &p, 1);
        for (std::size_t x = 0; x < static_cast<std::size_t>(img.width); ++x)
            img.lab[y * static_cast<std::size_t>(img.width) + x] =
                to_lab(lin, row[3 * x], row[3 * x + 1], row[3 * x + 2]);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return true;
}

double deg(double rad) {
    return rad * 180.0 / kPi;
}
double rad(double d) {
    return d * kPi / 180.0;
}

// CIEDE2000 with kL = kC = kH = 1.
double delta_e2000(const Lab& p, const Lab& q) {
    const double c1 = std::hypot(p.a, p.b), c2 = std::hypot(q.a, q.b);
    const double cm = (c1 + c2) / 2.0;
    const double cm7 = std::pow(cm, 7.0);
    // Stretches a for colours of low chroma: g is 0.5 for greys and falls towards 0 as the mean
    // chroma passes well beyond 25. Both colours share the same g.
    const double g = 0.5 * (1.0 - std::sqrt(cm7 / (cm7 + std::pow(25.0, 7.0))));
    const double a1 = (1.0 + g) * p.a, a2 = (1.0 + g) * q.a;
    const double c1p = std::hypot(a1, static_cast<double>(p.b)),
                 c2p = std::hypot(a2, static_cast<double>(q.b));
    // An angle in degrees from 0 up to 360. A pure grey has no hue and gets 0, which the mean hue
    // below relies on.
    auto hue = [](double b, double a) {
        if (a == 0.0 && b == 0.0) return 0.0;
        const double h = deg(std::atan2(b, a));
        return h < 0.0 ? h + 360.0 : h;
    };
    const double h1 = hue(p.b, a1), h2 = hue(q.b, a2);
    const double dl = q.l - p.l, dc = c2p - c1p;
    double dh = 0.0;
    if (c1p * c2p != 0.0) {
        dh = h2 - h1;
        // Takes the short way round the circle: from 350° to 10° the plain difference is −340,
        // which becomes 20.
        if (dh > 180.0) dh -= 360.0;
        if (dh < -180.0) dh += 360.0;
    }
    // The hue difference as a length on the chroma circle rather than an angle, so it can be added
    // to the lightness and chroma terms.
    const double dH = 2.0 * std::sqrt(c1p * c2p) * std::sin(rad(dh / 2.0));
    const double lm = (p.l + q.l) / 2.0, cmp = (c1p + c2p) / 2.0;
    // If either colour is grey its hue is 0, so the undivided sum is simply the other colour's
    // hue.
    double hm = h1 + h2;
    if (c1p * c2p != 0.0) {
        // Hues more than 180° apart are averaged across 0°: 300 and 20 give (320 + 360) / 2 = 340,
        // and 350 and 10 give (360 − 360) / 2 = 0. A plain mean would land on the opposite side of
        // the circle.
        if (std::abs(h1 - h2) <= 180.0)
            hm /= 2.0;
        else
            hm = hm < 360.0 ? (hm + 360.0) / 2.0 : (hm - 360.0) / 2.0;
    }
    const double t = 1.0 - 0.17 * std::cos(rad(hm - 30.0)) + 0.24 * std::cos(rad(2.0 * hm)) +
                     0.32 * std::cos(rad(3.0 * hm + 6.0)) - 0.20 * std::cos(rad(4.0 * hm - 63.0));
    // A bell around hue 275°, in the blues, where it reaches 30. Elsewhere it is close to 0, and
    // the rotation term rt fades with it.
    const double dtheta = 30.0 * std::exp(-std::pow((hm - 275.0) / 25.0, 2.0));
    const double cmp7 = std::pow(cmp, 7.0);
    const double rc = 2.0 * std::sqrt(cmp7 / (cmp7 + std::pow(25.0, 7.0)));
    // Equals 1 at a mean lightness of 50 and grows towards black and white, so the same lightness
    // step counts for less there.
    const double sl = 1.0 + 0.015 * (lm - 50.0) * (lm - 50.0) / std::sqrt(20.0 + (lm - 50.0) * (lm - 50.0));
    const double sc = 1.0 + 0.045 * cmp, sh = 1.0 + 0.015 * cmp * t;
    const double rt = -std::sin(rad(2.0 * dtheta)) * rc;
    // The last term couples chroma and hue and can be negative, unlike the three squares.
    return std::sqrt((dl / sl) * (dl / sl) + (dc / sc) * (dc / sc) + (dH / sh) * (dH / sh) +
                     rt * (dc / sc) * (dH / sh));
}

void compare(const Image& a, const Image& b) {
    const int w = std::min(a.width, b.width), h = std::min(a.height, b.height);
    // Half of the surplus is skipped on the left and top. For widths 6000 and 5990, ax is 5 and bx
    // is 0; an odd surplus leaves its extra pixel on the right or bottom.
    const int ax = (a.width - w) / 2, ay = (a.height - h) / 2, bx = (b.width - w) / 2,
              by = (b.height - h) / 2;
    // 10,001 bins: the additional one takes the values clamped to exactly 100, whose index is
    // 10,000.
    std::vector<std::uint64_t> bins(static_cast<std::size_t>(kBinsPerUnit * kMaxDeltaE) + 1);
    double sum = 0.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = delta_e2000(a.at(x + ax, y + ay), b.at(x + bx, y + by));
            sum += d;
            // The cast cuts off the fraction, so a difference of 2.347 counts in bin 234.
            ++bins[static_cast<std::size_t>(std::min(d, static_cast<double>(kMaxDeltaE)) * kBinsPerUnit)];
        }
    const auto n = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
    auto percentile = [&](double p) {
        // Finds the bin where the running count first exceeds this number and returns its lower
        // edge. With 1,000 pixels the median is the bin holding the 501st smallest value.
        const auto want = static_cast<std::uint64_t>(p * static_cast<double>(n));
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < bins.size(); ++i)
            if ((seen += bins[i]) > want) return static_cast<double>(i) / kBinsPerUnit;
        return static_cast<double>(kMaxDeltaE);
    };
    std::printf("%-22s vs %-22s over %dx%d: mean dE2000 %6.2f  median %6.2f  p95 %6.2f\n", a.name.c_str(),
                b.name.c_str(), w, h, sum / static_cast<double>(n), percentile(0.5), percentile(0.95));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Image> images;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Split at the first '=', so later ones stay part of the path. Without one the whole
        // argument serves as both name and path.
        const auto eq = arg.find('=');
        Image img;
        img.name = eq == std::string::npos ? arg : arg.substr(0, eq);
        const std::string path = eq == std::string::npos ? arg : arg.substr(eq + 1);
        if (!load(path, img)) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            // One unreadable file ends the program before any comparison, as the pairs start after
            // all files are loaded.
            return 1;
        }
        std::printf("%-22s %dx%d  %s\n", img.name.c_str(), img.width, img.height, path.c_str());
        images.push_back(std::move(img));
    }
    // j starts after i, so a pair is compared once and no image with itself: three files give
    // three lines, a single file gives none.
    for (std::size_t i = 0; i < images.size(); ++i)
        for (std::size_t j = i + 1; j < images.size(); ++j) compare(images[i], images[j]);
    return 0;
}
