/*
 * Translates an English reason that is already filled in, by finding the format that could have
 * produced it and filling that format again with its fields, each worded by the same function. A
 * text that fits no format is split as a list of reasons, then as a name followed by a reason.
 * What stays unknown comes back unchanged.
 */
#include <fmt/args.h>
#include <fmt/format.h>

#include <array>
#include <codecs/error.hpp>
#include <engine/commands/files/convert.hpp>
#include <gpu/gpu.hpp>
#include <optional>
#include <raw/raw_image.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/reasons.hpp>
#include <vector>

namespace vm::ui::kit::i18n {
namespace {

constexpr std::string_view kField = "{}";
// How the engine joins the reasons of several files, and how it puts a file's name before its reason.
constexpr std::string_view kListSeparator = engine::cmd::convert::kReasonSeparator;
constexpr std::string_view kNameSeparator = ": ";

// Tried from top to bottom and the first match wins, so a loose format placed above a stricter one
// would take its texts.
constexpr std::array kReasonFormats{
    engine::cmd::convert::kReloadFailedFormat,
    codecs::kMalformedFormat,
    codecs::kUnsupportedFormat,
    codecs::kTooLargeFormat,
    codecs::kEncodeFormat,
    gpu::kSoftwareSkippedFormat,
    gpu::kSoftwareSkippedForNetworksFormat,
    kNoGpuFormat,
    raw::kShortfallFormat,
    kMegabytesFormat,
};

// The literal texts around a format's fields: one more than it has fields.
std::vector<std::string_view> literals(std::string_view format) {
    // "{}: {}" gives "", ": " and "". Only a bare "{}" counts as a field; one with a format spec
    // would stay literal text.
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (std::size_t at = format.find(kField); at != std::string_view::npos; at = format.find(kField, from)) {
        parts.push_back(format.substr(from, at - from));
        from = at + kField.size();
    }
    parts.push_back(format.substr(from));
    return parts;
}

// The fields of `text` written in the format whose literals are `parts`, the first `parts[i]` after each
// field that lets the rest match (a field never empty).
bool match(std::string_view text, const std::vector<std::string_view>& parts, std::size_t i,
           std::vector<std::string_view>& fields) {
    if (i + 1 == parts.size()) return text.empty();
    const std::string_view next = parts[i + 1];
    // The last field takes all that stands before the closing literal, even if it contains that
    // literal itself.
    if (i + 2 == parts.size()) {
        if (text.size() <= next.size() || !text.ends_with(next)) return false;
        fields.push_back(text.substr(0, text.size() - next.size()));
        return true;
    }
    // The search starts at 1 so that the field has at least one character. If the rest fails to
    // match, the field is dropped and the next occurrence tried. With "{}: {}", "a: b: c" gives
    // "a" and "b: c".
    for (std::size_t at = text.find(next, 1); at != std::string_view::npos; at = text.find(next, at + 1)) {
        fields.push_back(text.substr(0, at));
        if (match(text.substr(at + next.size()), parts, i + 1, fields)) return true;
        fields.pop_back();
    }
    return false;
}

std::optional<std::vector<std::string_view>> fields_of(std::string_view text, std::string_view format) {
    const std::vector<std::string_view> parts = literals(format);
    if (parts.size() < 2 || !text.starts_with(parts.front())) return std::nullopt;
    std::vector<std::string_view> fields;
    if (!match(text.substr(parts.front().size()), parts, 0, fields)) return std::nullopt;
    return fields;
}

}  // namespace

std::span<const std::string_view> reason_formats() noexcept {
    return kReasonFormats;
}

std::string reason(std::string_view english) {
    if (english.empty()) return {};
    // A view on other storage counts as a translation, even when its words equal the English ones.
    if (const std::string_view whole = tr(english); whole.data() != english.data()) return std::string(whole);
    for (const std::string_view format : kReasonFormats) {
        const auto fields = fields_of(english, format);
        if (!fields) continue;
        fmt::dynamic_format_arg_store<fmt::format_context> args;
        // The store copies strings, so the temporary may go.
        for (const std::string_view field : *fields) args.push_back(reason(field));
        return vformat(format, args);
    }
    // Cuts at the first separator; the recursion splits the remainder.
    if (const std::size_t at = english.find(kListSeparator); at != std::string_view::npos)
        return fmt::format("{}{}{}", reason(english.substr(0, at)), kListSeparator,
                           reason(english.substr(at + kListSeparator.size())));
    // The name is kept as it is. A cut is accepted only if the text after it changes when worded.
    for (std::size_t at = english.find(kNameSeparator); at != std::string_view::npos;
         at = english.find(kNameSeparator, at + 1)) {
        const std::string_view after = english.substr(at + kNameSeparator.size());
        if (std::string worded = reason(after); worded != after)
            return fmt::format("{}{}{}", english.substr(0, at), kNameSeparator, worded);
    }
    return std::string(english);
}

}  // namespace vm::ui::kit::i18n
