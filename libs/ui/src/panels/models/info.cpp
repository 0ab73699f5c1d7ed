#include <fmt/format.h>
#include <imgui.h>

#include <base/utf8.hpp>
#include <cmath>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/models/info.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/links.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::panels::model_info {
namespace {

constexpr std::uint64_t kMega = 1'000'000;
constexpr std::uint64_t kKilo = 1'000;
constexpr std::uint64_t kWholeMegabytesFrom = 10'000'000;
constexpr float kNameSize = 14.0f;
constexpr float kLicenceSize = 12.5f;
constexpr float kAssumptionSize = 12.0f;
constexpr float kPrivacySize = 11.5f;
constexpr float kUnusableSize = 13.5f;
constexpr float kDraftGap = 2.0f;
constexpr float kAcceptGap = 4.0f;

// The upper-case form of one character: ASCII and Latin-1 letters (ß becomes "SS", ÿ becomes Ÿ);
// other characters are kept.
std::string upper_first(std::string_view s) {
    if (s.empty()) return {};
    const auto byte = static_cast<unsigned char>(s[0]);
    if (byte < 0x80) {
        std::string out(s);
        if (byte >= 'a' && byte <= 'z') out[0] = static_cast<char>(byte - ('a' - 'A'));
        return out;
    }
    constexpr unsigned char kLatin1Lead = 0xC3;
    if (byte == kLatin1Lead && s.size() >= 2) {
        const char32_t c = 0xC0 + (static_cast<unsigned char>(s[1]) & 0x3F);
        std::string out;
        if (c == U'\u00DF') {
            out = "SS";
        } else if (c == U'\u00FF') {
            base::append_utf8(out, U'\u0178');
        } else if (c >= U'\u00E0' && c <= U'\u00FE' && c != U'\u00F7') {
            base::append_utf8(out, c - 0x20);
        } else {
            return std::string(s);
        }
        out.append(s.substr(2));
        return out;
    }
    return std::string(s);
}

void line(ImFont* font, float size, Rgba colour, std::string_view text) {
    widgets::paint::text_item(font, size, colour, text);
}

void register_last(std::string_view name) {
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    widgets::add(name, Rect{lo.x, lo.y, hi.x, hi.y});
}

void unusable_body(const Tokens& t, const json::Value& info, const Variant& v) {
    using widgets::paint::regular;
    using widgets::paint::semibold;
    line(semibold(), kUnusableSize, t.warning, i18n::tr_if(v.translate, "This file cannot be used yet"));
    const auto reason = text(info, "reason");
    const std::string why = reason ? std::string(i18n::tr_if(v.translate, *reason))
                                   : std::string(i18n::tr_if(v.translate, v.default_reason));
    line(regular(), ImGui::GetFontSize(), t.text, sentence(why));
    line(regular(), ImGui::GetFontSize(), t.text_muted,
         fmt::format("{} · {}", text(info, "fileName").value_or(""),
                     size_text(count(info, "sizeBytes"), v.translate)));
}

}  // namespace

const json::Value* member(const json::Value& v, std::string_view key) {
    return v.find(key);
}

std::optional<std::string> text(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    if (m == nullptr || !m->is_string()) return std::nullopt;
    return m->as_string();
}

std::optional<std::uint64_t> count(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    if (m == nullptr || m->kind() != json::Kind::U64) return std::nullopt;
    return m->as_u64();
}

bool yes(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m != nullptr && m->is_bool() && m->as_bool();
}

const json::Value& object(const json::Value& v, std::string_view key) {
    static const json::Value empty = json::Value::object();
    const json::Value* m = v.find(key);
    return m != nullptr && m->is_object() ? *m : empty;
}

const json::Value& array(const json::Value& v, std::string_view key) {
    static const json::Value empty = json::Value::array();
    const json::Value* m = v.find(key);
    return m != nullptr && m->is_array() ? *m : empty;
}

std::string size_text(std::optional<std::uint64_t> bytes, bool translate) {
    if (!bytes) return {};
    const std::uint64_t b = *bytes;
    if (b >= kWholeMegabytesFrom) return i18n::format_if(translate, "{} MB", (b + kMega / 2) / kMega);
    if (b >= kMega) {
        // One decimal, rounded half away from zero on the exact tenths.
        const std::uint64_t tenths = (b + kMega / 20) / (kMega / 10);
        return i18n::format_if(translate, "{}.{} MB", tenths / 10, tenths % 10);
    }
    return i18n::format_if(translate, "{} KB", std::max<std::uint64_t>(1, (b + kKilo / 2) / kKilo));
}

std::string sentence(std::string_view raw) {
    const std::string_view trimmed = base::trim(raw);
    if (trimmed.empty()) return {};
    std::string out = upper_first(trimmed);
    const char last = out.back();
    if (last != '.' && last != '!' && last != '?') out.push_back('.');
    return out;
}

json::Value download_info(const json::Value& entry, std::optional<std::string_view> domain) {
    json::Value info = json::Value::object();
    info.set("kind", "known");
    if (domain) info.set("domain", *domain);
    const json::Value* id = entry.find("id");
    const json::Value* size = entry.find("sizeBytes");
    const json::Value* host = entry.find("downloadHost");
    info.set("fileName", id != nullptr ? *id : json::Value());
    info.set("sizeBytes", size != nullptr ? *size : json::Value());
    info.set("model", entry);
    info.set("alreadyInstalled", false);
    info.set("download", id != nullptr ? *id : json::Value());
    info.set("host", host != nullptr ? *host : json::Value());
    info.set("assumptions", json::Value::array());
    info.set("reason", json::Value());
    return info;
}

void body(VelmoraApp& app, const Tokens& t, const json::Value& info, bool& accepted, const Variant& v) {
    using widgets::paint::regular;
    using widgets::paint::semibold;
    const float body_size = ImGui::GetFontSize();
    if (text(info, "kind").value_or("unsupported") == "unsupported") {
        unusable_body(t, info, v);
        return;
    }
    const json::Value& model = object(info, "model");
    const json::Value& licence = object(model, "licence");

    const std::string name = text(model, "name").value_or(text(info, "fileName").value_or(""));
    line(semibold(), kNameSize, t.text_strong, name);
    const std::string size = size_text(count(info, "sizeBytes"), v.translate);
    if (!size.empty()) {
        ImGui::SameLine();
        line(regular(), body_size, t.text_muted, size);
    }
    if (yes(info, "alreadyInstalled")) line(regular(), body_size, t.text_muted, v.already_installed);
    const bool download = text(info, "download").has_value();
    if (download) line(regular(), body_size, t.text, v.download_sentence);
    const bool commercial = text(licence, "commercial") == std::optional<std::string>("yes");
    line(semibold(), kLicenceSize, commercial ? t.text_strong : t.warning, v.licence_line);
    if (const auto notice = text(licence, "notice"); notice && !notice->empty())
        line(regular(), body_size, t.text, *notice);
    if (!v.trained_on.empty()) line(regular(), body_size, t.text_muted, v.trained_on);
    if (text(info, "kind") == std::optional<std::string>("draft")) {
        ImGui::Dummy(ImVec2(0.0f, kDraftGap));
        line(regular(), body_size, t.text,
             i18n::tr_if(v.translate, "Kestrane Ruzidav does not know this model, so it assumed:"));
        for (const json::Value& a : array(info, "assumptions").as_array()) {
            if (!a.is_string()) continue;
            line(regular(), kAssumptionSize, t.text_muted,
                 fmt::format("\u2022  {}", i18n::tr_if(v.translate, a.as_string())));
        }
    }
    const std::optional<std::string> page =
        text(model, "source") ? text(model, "source") : text(licence, "url");
    if (page) {
        const std::string label =
            fmt::format("{}##{}:page", i18n::tr_if(v.translate, "Open the model's page"), v.id);
        ImGui::PushStyleColor(ImGuiCol_Text, t.text_strong.packed());
        const bool clicked = ImGui::SmallButton(label.c_str());
        ImGui::PopStyleColor();
        register_last(fmt::format("{}:page", v.id));
        if (clicked && app.services().open_link) (void)app.services().open_link(*page);
    }
    ImGui::Dummy(ImVec2(0.0f, kAcceptGap));
    settings::check(fmt::format("{}.accept", v.id), accepted,
                    "I have read these terms and accept them for my own use");
    line(regular(), kPrivacySize, t.text_muted,
         download
             ? i18n::tr_if(
                   v.translate,
                   "Nothing is fetched until you accept. The model is kept on this computer only; Kestrane "
                   "Ruzidav never uploads or shares it.")
             : i18n::tr_if(
                   v.translate,
                   "The model is kept on this computer only. Kestrane Ruzidav never uploads or shares it."));
}

}  // namespace vm::ui::panels::model_info
