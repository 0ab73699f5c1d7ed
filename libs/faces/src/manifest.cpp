/*
 * Reads, checks, writes and describes model manifests. Reading goes through `parse`, which limits
 * the size, turns the JSON into a record by way of the schema and then hands it to `validate`. The
 * checks stop at the first broken rule and return an error holding the field's JSON name and a
 * message, which `ManifestError::text` joins into one sentence. Writing does not validate, so a
 * record built in code should go through `validate` before it is written.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <json/writer.hpp>
#include <limits>

#include "chars.hpp"
#include "manifest_schema.hpp"

VM_JSON_COMPILE_RECORD(vm::faces::ModelManifest)

namespace vm::faces {

namespace {

using detail::Chars;
using detail::is_c1;

constexpr std::size_t kNameChars = 120;
constexpr std::size_t kVersionChars = 40;
constexpr std::size_t kLicenceNameChars = 80;
constexpr std::size_t kLongTextChars = 800;
constexpr std::size_t kDigestDigits = 64;
constexpr std::size_t kUrlMinBytes = 8;
constexpr std::size_t kUrlMaxBytes = 500;
constexpr std::string_view kHttps = "https://";
constexpr std::uint32_t kMinSide = 16;
constexpr std::uint32_t kMaxSide = 4096;
constexpr float kMeanLimit = 1000.0F;
constexpr float kStdMin = 0.001F;
constexpr float kStdMax = 1000.0F;
constexpr std::uint32_t kMaxDim = 4096;
constexpr std::size_t kDecoderQuoteChars = 40;
constexpr std::string_view kYunetDecoder = "yunet-v2";
constexpr float kSpeedMin = 0.01F;
constexpr float kSpeedMax = 1000.0F;
// The two limits are near reciprocals (1 / 1.15 is about 0.87), so "same speed" covers an equal
// ratio on both sides of 1.
constexpr float kFasterFrom = 1.15F;
constexpr float kSameAbove = 0.87F;
constexpr std::string_view kSpeedReference = "a ResNet-100 model";

// The white space a URL may not hold beyond the ASCII controls and the blank.
constexpr bool is_wide_space(char32_t c) {
    return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// The message must read on from "`field` is not valid: ", which `ManifestError::text` puts before
// it.
vm::unexpected<ManifestError> invalid(std::string_view field, std::string message) {
    return vm::unexpected(
        ManifestError{ManifestError::Kind::Invalid, std::string(field), std::move(message)});
}

// The shortest decimal of a single-precision number, without a ".0" on whole numbers.
std::string short_number(float v) {
    // Keeps range messages tidy: 1000 prints as "1000", while 0.01 stays "0.01".
    std::string s = json::f32_text(v);
    if (s.ends_with(".0")) s.resize(s.size() - 2);
    return s;
}

// One digit after the point; "2.0" becomes "2".
std::string one_decimal(float v) {
    std::string s = fmt::format("{:.1f}", v);
    if (s.ends_with(".0")) s.resize(s.size() - 2);
    return s;
}

bool all_in(const std::array<float, 3>& v, auto pred) {
    return std::all_of(v.begin(), v.end(), pred);
}

}  // namespace

// A token that is not a number still fails the read. A number such as -1e50 becomes minus
// infinity, so the user gets an error from `validate` that names the field, not a general "not a
// manifest" one.
json::Status WideF32::read(json::Lexer& lex, float& out) const {
    if (lex.peek() != json::Peek::Number) return json::fail(lex.invalid_type("f32"));
    auto num = lex.read_number();
    if (!num) return json::fail(std::move(num).error());
    auto f = json::number_to_f32(num->text);
    if (f) {
        out = *f;
    } else {
        // Only a finite number beyond the range fails here: it reads as the infinity of its sign.
        out = num->text.starts_with('-') ? -std::numeric_limits<float>::infinity()
                                         : std::numeric_limits<float>::infinity();
    }
    return {};
}

// The size error has no field or message of its own. It leaves the switch and uses the return at
// the end, which also gives the function a result on the remaining path.
std::string ManifestError::text() const {
    switch (kind) {
        case Kind::NotManifest:
            return "not a face-model manifest: " + message;
        case Kind::Invalid:
            return fmt::format("`{}` is not valid: {}", field, message);
        case Kind::TooLarge:
            break;
    }
    return fmt::format("a manifest may be at most {} bytes", manifest::kMaxBytes);
}

namespace manifest {

// Works on bytes, so non-ASCII text is refused. The first character has the stricter rule:
// "auraface-v1" passes, "-v1" and ".v1" do not. The empty check must come first, because `front()`
// and `begin() + 1` need a character.
bool valid_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxIdBytes) return false;
    auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!lower_or_digit(id.front())) return false;
    return std::all_of(id.begin() + 1, id.end(),
                       [&](char c) { return lower_or_digit(c) || c == '-' || c == '.' || c == '_'; });
}

// Lengths count decoded characters, not bytes, so accented text is not penalised. A newline is
// allowed but a tab is not. If both the length and a control character are wrong, the length is
// reported. A minimum of 0 makes the field optional.
Check text(std::string_view field, std::string_view value, std::size_t min, std::size_t max) {
    std::size_t count = 0;
    bool control = false;
    Chars chars(value);
    for (char32_t c = 0; chars.next(c);) {
        ++count;
        if ((c < 0x20 && c != '\n') || is_c1(c)) control = true;
    }
    if (count < min || count > max)
        return invalid(field, fmt::format("must be {} to {} characters", min, max));
    if (control) return invalid(field, "must not contain control characters");
    return {};
}

// An absent address passes. The length limits are in bytes, unlike those in `text`, and the scan
// stops at the first character it refuses.
Check url(std::string_view field, const std::optional<std::string>& value) {
    if (!value) return {};
    const std::string_view v = *value;
    bool ok = v.size() >= kUrlMinBytes && v.size() <= kUrlMaxBytes && v.starts_with(kHttps);
    Chars chars(v);
    for (char32_t c = 0; ok && chars.next(c);) ok = c > 0x20 && !is_c1(c) && !is_wide_space(c);
    if (!ok) return invalid(field, "must be an https:// address of at most 500 characters");
    return {};
}

// Both ends are included and an absent value passes. The finite test turns away NaN and the
// infinities that `WideF32` produces for numbers out of range.
Check ratio(std::string_view field, std::optional<float> value, float low, float high) {
    if (!value) return {};
    const float v = *value;
    if (std::isfinite(v) && v >= low && v <= high) return {};
    return invalid(field,
                   fmt::format("must be a number from {} to {}", short_number(low), short_number(high)));
}

// Returns the first failure, so the order here decides which error a user sees. On success the
// output kind is known to agree with the role, and code that follows may rely on that.
Check validate(const ModelManifest& m) {
    if (!valid_id(m.id))
        return invalid("id",
                       "must be 1 to 64 characters: lowercase letters and digits, then also '.', '_' or '-'");
    if (auto c = text("name", m.name, 1, kNameChars); !c) return c;
    if (auto c = text("version", m.version, 1, kVersionChars); !c) return c;
    if (auto c = text("licence.name", m.licence.name, 0, kLicenceNameChars); !c) return c;
    if (auto c = text("licence.notice", m.licence.notice, 0, kLongTextChars); !c) return c;
    if (auto c = text("provenance", m.provenance, 0, kLongTextChars); !c) return c;
    if (auto c = url("licence.url", m.licence.url); !c) return c;
    if (auto c = url("source", m.source); !c) return c;
    if (m.sha256) {
        const std::string& d = *m.sha256;
        // An empty digest passes this test, as there is no digit to fail it, and is caught by the
        // length. Capitals are refused because digests are compared as plain text in
        // `known::lookup`.
        const bool hex = std::all_of(d.begin(), d.end(),
                                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
        if (d.size() != kDigestDigits || !hex)
            return invalid("sha256", "must be 64 lowercase hexadecimal digits");
    }
    if (m.size_bytes && (*m.size_bytes < 1 || *m.size_bytes > kMaxModelBytes))
        return invalid("sizeBytes", fmt::format("must be 1 to {}", kMaxModelBytes));
    auto side_ok = [](std::uint32_t s) { return s >= kMinSide && s <= kMaxSide; };
    if (!side_ok(m.input.width) || !side_ok(m.input.height))
        return invalid("input.width/height", fmt::format("must be {} to {}", kMinSide, kMaxSide));
    if (!all_in(m.input.mean, [](float v) { return std::isfinite(v) && std::fabs(v) <= kMeanLimit; }))
        return invalid("input.mean", "must be finite numbers within ±1000");
    // The magnitude is tested, so -0.5 passes while 0 and 0.0005 fail. The usual normalisation
    // divides by this value, and one near zero would blow the pixels up.
    if (!all_in(m.input.std, [](float v) {
            return std::isfinite(v) && std::fabs(v) >= kStdMin && std::fabs(v) <= kStdMax;
        }))
        return invalid("input.std", "must be finite, not zero, within ±1000");
    // The variant has two alternatives, and the `else` takes the second without asking. A third
    // one would make `std::get` throw there and needs its own branch.
    if (const auto* e = std::get_if<OutputSpec::Embedding>(&m.output.value)) {
        if (m.role != Role::Embedder) return invalid("output", "an embedding output needs the embedder role");
        if (e->dim < 1 || e->dim > kMaxDim)
            return invalid("output.dim", fmt::format("must be 1 to {}", kMaxDim));
    } else {
        const auto& d = std::get<OutputSpec::Detector>(m.output.value);
        if (m.role != Role::Detector) return invalid("output", "a detector output needs the detector role");
        if (d.decoder != kYunetDecoder) {
            Chars chars(d.decoder);
            char32_t c = 0;
            // The loop has no body because its condition does the stepping. It passes up to 40
            // characters, and the position reached then cuts the quote at a character boundary: 50
            // two-byte letters give 40 letters in 80 bytes, with none split.
            for (std::size_t n = 0; n < kDecoderQuoteChars && chars.next(c); ++n) {
            }
            const std::string_view head = std::string_view(d.decoder).substr(0, chars.pos());
            return invalid("output.decoder", fmt::format("unknown decoder `{}`", head));
        }
    }
    // A cosine can be negative, hence the range from -1 here and from 0 for the score and the
    // overlap.
    if (auto c = ratio("thresholds.matchCosine", m.thresholds.match_cosine, -1.0F, 1.0F); !c) return c;
    if (auto c = ratio("thresholds.score", m.thresholds.score, 0.0F, 1.0F); !c) return c;
    if (auto c = ratio("thresholds.nmsIou", m.thresholds.nms_iou, 0.0F, 1.0F); !c) return c;
    return ratio("speed", m.speed, kSpeedMin, kSpeedMax);
}

// The size is checked before the JSON is touched, so an oversized input costs no parsing. Syntax
// and schema errors come back as `NotManifest`, broken rules as `Invalid`.
Result<ModelManifest> parse(std::string_view bytes) {
    if (bytes.size() > kMaxBytes) return vm::unexpected(ManifestError{ManifestError::Kind::TooLarge, {}, {}});
    auto read = json::from_text<ModelManifest>(bytes);
    if (!read)
        return vm::unexpected(ManifestError{ManifestError::Kind::NotManifest, {}, read.error().to_string()});
    if (auto c = validate(*read); !c) return vm::unexpected(c.error());
    // `*read` is not a plain local name, so without the explicit move the record would be copied.
    return std::move(*read);
}

std::string describe_speed(float speed) {
    if (!std::isfinite(speed) || speed <= 0.0F) return {};
    if (speed >= kFasterFrom) return fmt::format("{}× faster than {}", one_decimal(speed), kSpeedReference);
    if (speed > kSameAbove) return fmt::format("Same speed as {}", kSpeedReference);
    return fmt::format("{}× slower than {}", one_decimal(1.0F / speed), kSpeedReference);
}

std::string write(const ModelManifest& m) {
    return json::to_indented(m);
}

json::Value commercial_value(Commercial c) {
    return json::to_value(c);
}

// Built by hand, so its keys must be kept in step with the `Licence` schema. An absent url still
// gets its key, holding an empty value.
json::Value licence_value(const Licence& l) {
    json::Value v = json::Value::object();
    v.set("name", l.name);
    v.set("commercial", commercial_value(l.commercial));
    v.set("url", l.url ? json::Value(*l.url) : json::Value());
    v.set("notice", l.notice);
    return v;
}

}  // namespace manifest

}  // namespace vm::faces
