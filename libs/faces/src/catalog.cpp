/*
 * Turns the bytes of a JSON model catalogue into usable entries and a list of readable problems. A
 * fault of the whole document ends the reading with no entries, while a fault of one element costs
 * only that element. Each element passes through read_raw for its form, refusal for its content
 * and a check for repeated ids before it becomes an Entry with a local file name drawn from its
 * address. Entry::download then gives what is needed to fetch the model.
 */
#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <faces/catalog.hpp>

#include "chars.hpp"
#include "manifest_schema.hpp"

namespace vm::faces::catalog {

namespace {

constexpr std::size_t kKilobyte = 1024;
constexpr std::size_t kLabelChars = 40;
// Address limits count bytes, whereas the label limit counts decoded characters.
constexpr std::size_t kUrlMinBytes = 8;
constexpr std::size_t kUrlMaxBytes = 500;
constexpr std::size_t kFileChars = 80;
constexpr std::string_view kHttps = "https://";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kOnnx = ".onnx";
constexpr std::string_view kDefaultFile = "model.onnx";

// "`{}`" around the first 40 characters of a text id, else "model {n}".
std::string label_of(const json::Value& element, std::size_t number) {
    const json::Value* id = element.find("id");
    if (id == nullptr || !id->is_string()) return fmt::format("model {}", number);
    const std::string& text = id->as_string();
    // The loop only advances the decoder; its byte position afterwards is where the label is cut,
    // so a character of several bytes is not split.
    detail::Chars chars(text);
    char32_t c = 0;
    for (std::size_t n = 0; n < kLabelChars && chars.next(c); ++n) {
    }
    return fmt::format("`{}`", std::string_view(text).substr(0, chars.pos()));
}

bool url_ok(std::string_view url) {
    if (url.size() < kUrlMinBytes || url.size() > kUrlMaxBytes || !url.starts_with(kHttps)) return false;
    detail::Chars chars(url);
    for (char32_t c = 0; chars.next(c);)
        if (detail::is_control(c) || c == ' ' || base::is_white_space(c)) return false;
    return true;
}

// Why the element cannot be an entry, or nothing.
std::optional<std::string> refusal(const Raw& raw) {
    // The first reason found is the one reported.
    const ModelManifest& m = raw.manifest;
    if (auto c = manifest::validate(m); !c) return c.error().text();
    if (m.role != Role::Embedder) return "only face recognition models (role \"embedder\") can be downloaded";
    // This must come before the digest lookup below, which dereferences sha256.
    if (!m.sha256 || !m.size_bytes)
        return "needs `sha256` and `sizeBytes`: a download is checked against them";
    if (!url_ok(raw.url))
        return "`url` must be an https:// address of at most 500 characters, without spaces";
    // Id and digest are tested separately: a known id with another file is refused, and so is a
    // known file under a new id.
    for (const auto& k : known::all())
        if (k.id == m.id) return "that id belongs to a model Kestrane Ruzidav already knows";
    if (known::lookup(*m.sha256)) return "Kestrane Ruzidav already knows a model with that file";
    return std::nullopt;
}

}  // namespace

// The address is checked before the manifest, so an element with faults in both reports the
// address.
vm::expected<Raw, std::string> read_raw(const json::Value& element) {
    if (!element.is_object())
        return vm::unexpected(json::invalid_type(json::describe(element), "struct Raw"));
    const json::Value* url = element.find("url");
    if (url == nullptr) return vm::unexpected(json::missing_field("url"));
    if (!url->is_string()) return vm::unexpected(json::invalid_type(json::describe(*url), "a string"));
    // The address is not part of the manifest, so it is removed from a copy and the manifest
    // reader sees only the other keys.
    json::Value rest = element;
    rest.as_object().erase("url");
    auto read = json::from_value<ModelManifest>(std::move(rest), json::Road::Tree);
    if (!read) return vm::unexpected(read.error().message);
    return Raw{std::move(*read), url->as_string()};
}

std::optional<known::Download> Entry::download() const {
    // Entries made by parse have both values, since refusal demands them; the test covers an Entry
    // filled in elsewhere.
    if (!manifest.sha256 || !manifest.size_bytes) return std::nullopt;
    return known::Download{manifest.id, url, file, *manifest.sha256, *manifest.size_bytes};
}

std::string file_name_of(std::string_view url) {
    // The query and fragment go first, because a slash inside them would otherwise be taken for
    // the last one of the path.
    url = url.substr(0, url.find_first_of("?#"));
    const std::size_t slash = url.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
    std::string kept;
    // Other characters are dropped, not decoded: a last part "my net%20.onnx" becomes
    // "mynet20.onnx".
    for (char c : last) {
        if (kept.size() == kFileChars) break;
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '.' || c == '_';
        if (allowed) kept += c;
    }
    // The cut at 80 characters comes before this test, so a longer name loses its ending and gets
    // the default. A name that is only the ending, or starts with a dot, gets it too.
    if (kept.ends_with(kOnnx) && kept.size() > kOnnx.size() && !kept.starts_with('.')) return kept;
    return std::string(kDefaultFile);
}

Catalog parse(std::string_view bytes) {
    Catalog out;
    if (bytes.size() > kMaxBytes) {
        out.problems.push_back(
            fmt::format("catalog.json is larger than {} KB: not read", kMaxBytes / kKilobyte));
        return out;
    }
    // A byte order mark is not JSON, so it is removed before parsing; it still counts towards the
    // size limit.
    if (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
    auto doc = json::parse(bytes, json::ParseMode::Tree);
    if (!doc) {
        out.problems.push_back("catalog.json is not valid JSON: " + doc.error().to_string());
        return out;
    }
    const json::Value* models = doc->find("models");
    if (models == nullptr || !models->is_array()) {
        out.problems.push_back("catalog.json needs a \"models\" list");
        return out;
    }
    const json::Array& elements = models->as_array();
    // Too many models is a notice and not a failure: the loop below stops at the limit and keeps
    // what it accepted.
    if (elements.size() > kMaxEntries)
        out.problems.push_back(fmt::format("only the first {} models of the catalog are read", kMaxEntries));
    for (std::size_t i = 0; i < elements.size() && i < kMaxEntries; ++i) {
        const std::string label = label_of(elements[i], i + 1);
        auto raw = read_raw(elements[i]);
        if (!raw) {
            out.problems.push_back(fmt::format("{}: {}", label, raw.error()));
            continue;
        }
        if (auto why = refusal(*raw)) {
            out.problems.push_back(fmt::format("{}: {}", label, *why));
            continue;
        }
        // Only accepted entries are compared, so a refused element does not block a later one with
        // the same id.
        const bool twice = std::any_of(out.entries.begin(), out.entries.end(),
                                       [&](const Entry& e) { return e.manifest.id == raw->manifest.id; });
        if (twice) {
            out.problems.push_back(fmt::format("{}: listed twice, the first is used", label));
            continue;
        }
        // The name has to be taken before the address is moved into the entry.
        std::string file = file_name_of(raw->url);
        out.entries.push_back(Entry{std::move(raw->manifest), std::move(raw->url), std::move(file)});
    }
    return out;
}

}  // namespace vm::faces::catalog
