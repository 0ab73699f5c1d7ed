/*
 * Draws the filter bar as one or two rows of controls and turns clicks into application commands.
 * `show` takes a copy of the session's filter, paints the background, then leads a `Row` cursor
 * from left to right through captions, stars, flag and label squares, drop-downs and text buttons.
 * Stars, flags, labels and drop-downs change the filter through "library.filter"; nothing here
 * writes to the filter directly, so a click shows once a later frame copies the filter again. Each
 * helper leaves `row.x` where the next item starts, so the order of calls is the order on screen.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <engine/session/session.hpp>
#include <string>
#include <ui/kit/access.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/label_colours.hpp>
#include <ui/kit/labels.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/views/filterbar/filterbar.hpp>

#include "../../kit/popup.hpp"
#include "../../kit/widget_paint.hpp"

namespace vm::ui::views::filterbar {
namespace {

using catalog::ColorLabel;
using catalog::Flag;
namespace paint = kit::widgets::paint;

constexpr float kRowInset = 16.0f;
// The first row's centre lies 4 + 32 / 2 = 20 below the bar's top and the second row's 4 + 32 *
// 1.5 = 52. The height from `bar_height` has to leave room for both when these change.
constexpr float kRowTop = 4.0f;
constexpr float kRowHeight = 32.0f;
constexpr float kItemGap = 4.0f;
constexpr float kSectionGap = 14.0f;
constexpr float kCaptionSize = 12.0f;
constexpr float kControlText = 12.5f;
// A star senses the pointer over 17 by 26 although its glyph is 14 square. With the item gap,
// stars repeat every 21 units.
constexpr float kStarWidth = 17.0f;
constexpr float kStarHeight = 26.0f;
constexpr float kStarGlyph = 14.0f;
constexpr float kSquare = 26.0f;
constexpr float kSquareRounding = 5.0f;
constexpr float kIconInset = 5.0f;
constexpr float kDotRadius = 5.5f;
// Added once to the text width; since the text is centred, 9 units remain on each side.
constexpr float kButtonPadding = 18.0f;
constexpr float kButtonHeight = 24.0f;
constexpr float kButtonRounding = 4.0f;
constexpr float kDropdownHeight = 20.0f;

// `tooltip` holds untranslated text; `flags` translates it and uses the result both as tooltip and
// as accessible name.
struct FlagButton {
    Flag value;
    std::string_view tooltip;
    kit::Icon icon;
};
// The array order is the order on screen. `Flag::None` is a choice of its own, "Unflagged", and
// differs from an empty optional, which lights no square.
constexpr std::array<FlagButton, 3> kFlags{{{Flag::Pick, "Picked", kit::Icon::Pick},
                                            {Flag::Reject, "Rejected", kit::Icon::Reject},
                                            {Flag::None, "Unflagged", kit::Icon::Circle}}};

struct ValuePicker {
    std::string_view key;
    std::string_view label;
};
// `show` pairs these entries by index with its `current` array, so both must keep the same order.
// The keys are also compared by name in `shows_values`, which decides whether a text is
// translated.
constexpr std::array<ValuePicker, 3> kValuePickers{
    {{"camera", "Camera"}, {"lens", "Lens"}, {"keyword", "Keyword"}}};

// Lays controls out left to right along one row, each centred on the row's middle.
struct Row {
    // `x` is the left edge of the next item and `cy` the middle of the row, so items of different
    // heights line up by their centres.
    float x;
    float cy;
    // Moves the layout cursor to the next item of height `h`.
    void at(float h) const { ImGui::SetCursorScreenPos(ImVec2(x, cy - h / 2.0f)); }
    // Takes `w` × `h` as the next item.
    kit::Rect take(float w, float h) {
        // The cursor is placed first because `ItemSize` measures from it; that call makes the
        // window count the space of an item which is otherwise only painted.
        at(h);
        ImGui::ItemSize(ImVec2(w, h));
        const kit::Rect r{x, cy - h / 2.0f, x + w, cy + h / 2.0f};
        x = r.max_x + kItemGap;
        return r;
    }
    void after(const kit::Rect& r) { x = r.max_x + kItemGap; }
    // Comes on top of the gap the last item already added, so sections stand 4 + 14 = 18 units
    // apart.
    void gap() { x += kSectionGap; }
};

// A string_view need not end in a null, hence the explicit length. Passing the text as an argument
// also keeps a percent sign in it from being read as a format.
void tooltip(const kit::Response& r, std::string_view text) {
    if (r.hovered) ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
}

void send(shell::VelmoraApp& app, json::Value params) {
    (void)app.run("library.filter", std::move(params));  // failures are the application's to report
}

// Measures the translated text with the same font and size that `caption` draws with. If the two
// differed, the next control would overlap the caption or stand too far from it.
void caption_at(Row& row, std::string_view text) {
    const ImVec2 s = paint::text_size(paint::regular(), kCaptionSize, kit::i18n::tr(text));
    row.at(s.y);
    caption(text);
    row.x += s.x + kItemGap;
}

// A square button's background: the current choice filled and outlined, a hovered one filled.
void square_background(ImDrawList& dl, const kit::Rect& r, bool current, bool hovered, const kit::Tokens& t) {
    // The current choice wins over hover, so pointing at a chosen square does not change its
    // background.
    if (current) {
        dl.AddRectFilled(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y), t.accent.packed(),
                         kSquareRounding);
        dl.AddRect(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y), t.drop_highlight.packed(),
                   kSquareRounding, 0, 1.0f);
    } else if (hovered) {
        dl.AddRectFilled(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y), t.button_hover_fill.packed(),
                         kSquareRounding);
    }
}

kit::Rect inset(const kit::Rect& r, float d) {
    return kit::Rect{r.min_x + d, r.min_y + d, r.max_x - d, r.max_y - d};
}

// Stars 1 to `rating` are lit: a rating of 3 fills the first three and also reports those three as
// on to accessibility. The rating operator has no influence here.
void stars(shell::VelmoraApp& app, Row& row, int rating) {
    const kit::Tokens t = kit::Tokens::get();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    for (int n = 1; n <= 5; ++n) {
        const kit::Rect r = row.take(kStarWidth, kStarHeight);
        // The one name serves twice, as the registered widget name and as the source of the
        // toolkit ID, so it has to be unique within the bar.
        const std::string name = fmt::format("filter:star{}", n);
        kit::widgets::add(name, r);
        const kit::Response resp = kit::interact(ImGui::GetID(name.c_str()), r, kit::Sense::Click);
        const float cx = (r.min_x + r.max_x) / 2.0f;
        const kit::Rect glyph{cx - kStarGlyph / 2.0f, row.cy - kStarGlyph / 2.0f, cx + kStarGlyph / 2.0f,
                              row.cy + kStarGlyph / 2.0f};
        const bool lit = n <= rating;
        kit::icons::paint(dl, glyph, lit ? kit::Icon::StarFilled : kit::Icon::Star,
                          lit            ? t.rating_star
                          : resp.hovered ? t.text
                                         : t.text_soft);
        kit::access::report(kit::access::Node{kit::access::Role::Button,
                                              fmt::format("{} {}", kit::i18n::tr("Rating"), n), true, lit,
                                              std::nullopt});
        // Both the present rating and the clicked star are handed over, so what a click on the
        // present rating means is decided in `star_params`.
        if (resp.clicked) send(app, star_params(rating, n));
    }
}

void flags(shell::VelmoraApp& app, Row& row, std::optional<Flag> current) {
    const kit::Tokens t = kit::Tokens::get();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    for (const auto& f : kFlags) {
        const kit::Rect r = row.take(kSquare, kSquare);
        const std::string name = fmt::format("filter:{}", catalog::word(f.value));
        kit::widgets::add(name, r);
        const kit::Response resp = kit::interact(ImGui::GetID(name.c_str()), r, kit::Sense::Click);
        // An empty `current` compares unequal to every flag, so no square is lit while the filter
        // ignores flags.
        const bool on = current == f.value;
        square_background(dl, r, on, resp.hovered, t);
        // Pick and reject have colours of their own only while chosen; otherwise the icon follows
        // hover like the stars.
        const kit::Rgba colour = on             ? (f.value == Flag::Pick     ? t.flag_pick
                                                   : f.value == Flag::Reject ? t.flag_reject
                                                                             : t.text_strong)
                                 : resp.hovered ? t.text
                                                : t.text_soft;
        kit::icons::paint(dl, inset(r, kIconInset), f.icon, colour);
        const std::string_view tip = kit::i18n::tr(f.tooltip);
        tooltip(resp, tip);
        kit::access::report(
            kit::access::Node{kit::access::Role::Button, std::string(tip), true, on, std::nullopt});
        if (resp.clicked) send(app, flag_params(current, f.value));
    }
}

void labels(shell::VelmoraApp& app, Row& row, const catalog::Filter& filter,
            const catalog::Catalog& catalog) {
    const kit::Tokens t = kit::Tokens::get();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    // Taken once before the loop from the frame's copy of the filter, so a command run by one
    // square cannot change which of the later squares are lit in this frame.
    const std::vector<ColorLabel> working = working_labels(filter);
    for (const ColorLabel label : catalog::kAllLabels) {
        const kit::Rect r = row.take(kSquare, kSquare);
        const std::string name = fmt::format("filter:label-{}", catalog::word(label));
        kit::widgets::add(name, r);
        const kit::Response resp = kit::interact(ImGui::GetID(name.c_str()), r, kit::Sense::Click);
        const bool on = std::find(working.begin(), working.end(), label) != working.end();
        square_background(dl, r, on, resp.hovered, t);
        // The enumerator's numeric value indexes the colour table, so the table must follow the
        // order of `ColorLabel`.
        dl.AddCircleFilled(ImVec2((r.min_x + r.max_x) / 2.0f, (r.min_y + r.max_y) / 2.0f), kDotRadius,
                           kit::kLabelColours[static_cast<std::size_t>(label)].colour.packed());
        const std::string d = kit::i18n::color_label(catalog, label);
        const std::string tip = kit::i18n::format("{} label (click more labels to show any of them)", d);
        tooltip(resp, tip);
        kit::access::report(kit::access::Node{kit::access::Role::Button, tip, true, on, std::nullopt});
        if (resp.clicked) send(app, label_params(filter, label));
    }
}

// A text button of the bar at size 12.5 that can be disabled; registered as "button:{id}".
bool bar_button(Row& row, std::string_view id, std::string_view label, bool enabled) {
    const kit::Tokens t = kit::Tokens::get();
    const std::string_view shown = kit::i18n::tr(label);
    ImFont* font = paint::semibold();
    const ImVec2 s = paint::text_size(font, kControlText, shown);
    const kit::Rect r = row.take(s.x + kButtonPadding, kButtonHeight);
    const std::string name = "button:" + std::string(id);
    kit::widgets::add(name, r);
    // A disabled button still senses hover but not clicks. The result below tests `enabled` again,
    // so callers can run their command on true without a check of their own.
    const kit::Response resp =
        kit::interact(ImGui::GetID(name.c_str()), r, enabled ? kit::Sense::Click : kit::Sense::Hover);
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const kit::Rgba fill = enabled && resp.hovered ? t.button_hover_fill : t.button_fill;
    dl.AddRectFilled(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y), fill.packed(), kButtonRounding);
    dl.AddRect(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y), t.button_stroke.packed(), kButtonRounding,
               0, 1.0f);
    paint::text_centred(dl, font, kControlText, r, shown, enabled ? t.text_strong : t.text_faint);
    kit::access::report(kit::access::Node{kit::access::Role::Button, std::string(shown), enabled,
                                          std::nullopt, std::nullopt});
    return enabled && resp.clicked;
}

// The drop-down finds its own width, so the row can advance only afterwards, from the right edge
// of the last item. `picker` must therefore leave the drop-down as the last item of this window;
// its outline is mere drawing and does not count as one.
void picker_at(shell::VelmoraApp& app, Row& row, std::string_view key, std::string_view text, bool active,
               const PickerOptions& options) {
    row.at(kDropdownHeight);
    picker(app, key, text, active, options);
    row.x = ImGui::GetItemRectMax().x + kItemGap;
}

}  // namespace

// Draws at the cursor and takes up the text's size, so it also works outside a `Row`.
void caption(std::string_view text) {
    const kit::Tokens t = kit::Tokens::get();
    const std::string_view shown = kit::i18n::tr(text);
    // Read before `ItemSize` moves the cursor. `text_at` is given the vertical middle of the text,
    // hence the added half height.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 s = paint::text_size(paint::regular(), kCaptionSize, shown);
    ImGui::ItemSize(s);
    paint::text_at(*ImGui::GetWindowDrawList(), paint::regular(), kCaptionSize, at.x, at.y + s.y / 2.0f,
                   shown, t.text_muted);
}

// Must be called inside an open window, at the place where the bar is to begin; it uses the full
// width available there.
void show(shell::VelmoraApp& app) {
    engine::Session& session = app.session();
    const catalog::Filter filter = session.filter();  // the frame works on one copy
    // The picker loop stores pointers into these lists and its option lambdas read through them,
    // so `values` has to stay alive until the loop ends.
    const auto values = app.caches().filter_values(session.catalog());
    const kit::Tokens t = kit::Tokens::get();
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The height comes from the same width that is compared with `kOneRowWidth` below. The two
    // must agree on the number of rows, or the second row would lie outside the painted bar.
    const float height = bar_height(width);
    const kit::Rect bar{origin.x, origin.y, origin.x + width, origin.y + height};
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.AddRectFilled(ImVec2(bar.min_x, bar.min_y), ImVec2(bar.max_x, bar.max_y), t.panel_fill.packed());
    dl.AddRectFilled(ImVec2(bar.min_x, bar.max_y - 1.0f), ImVec2(bar.max_x, bar.max_y), t.divider.packed());
    kit::widgets::add(std::string_view("filterbar"), bar);
    const bool active = filter_active(filter);
    const bool one_row = width >= kOneRowWidth;

    // Keeps the IDs of the bar's controls apart from equal names elsewhere in the window. Opening
    // and beginning a popup must both happen inside this scope, since the ID stack is part of a
    // popup's identity.
    ImGui::PushID("filterbar");
    Row row{bar.min_x + kRowInset, bar.min_y + kRowTop + kRowHeight / 2.0f};
    caption_at(row, "Rating");
    // Passed as not active whatever the operator is, so this drop-down never gets the outline. The
    // lambda runs only while its menu is open.
    picker_at(app, row, "ratingOp", rating_op_caption(filter.rating_op), false,
              [&] { return rating_op_options(filter); });
    stars(app, row, filter.rating);
    row.gap();
    caption_at(row, "Flag");
    flags(app, row, filter.flag);
    row.gap();
    caption_at(row, "Label");
    labels(app, row, filter, session.catalog());
    row.gap();
    picker_at(app, row, "kind", type_caption(filter), type_active(filter),
              [&] { return type_options(filter); });
    picker_at(app, row, "edited", edited_caption(filter), filter.edited.has_value(),
              [&] { return edited_options(filter); });

    // In a narrow bar the cursor starts again at the left inset on the second row; in a wide one
    // the same controls just continue after a section gap.
    if (!one_row)
        row = Row{bar.min_x + kRowInset, bar.min_y + kRowTop + kRowHeight * 1.5f};
    else
        row.gap();
    // Same order as `kValuePickers`: camera, lens, keyword. Each pair holds the chosen value,
    // which may be empty, and the list to choose from.
    const std::array<std::pair<const std::optional<std::string>*, const std::vector<std::string>*>, 3>
        current{{{&filter.camera, &values->cameras},
                 {&filter.lens, &values->lenses},
                 {&filter.keyword, &values->keywords}}};
    for (std::size_t i = 0; i < kValuePickers.size(); ++i) {
        const auto* value = current[i].first;  // no structured bindings: lambdas capture these
        const auto* list = current[i].second;
        // Shows the chosen value if there is one, else the plain label such as "Lens".
        const std::string text = *value ? value_caption(**value) : std::string(kValuePickers[i].label);
        picker_at(app, row, kValuePickers[i].key, text, value->has_value(),
                  [&] { return value_options(kValuePickers[i].key, kValuePickers[i].label, *value, *list); });
    }
    row.gap();
    if (bar_button(row, "filterSave", "Save as Smart Album…", active))
        (void)app.run("dialog.newSmartAlbum", json::Value::object());
    if (bar_button(row, "filterClear", "Clear", active))
        (void)app.run("library.clearFilter", json::Value::object());
    // Taken before the button advances the row, so it is the button's left edge, where the menu is
    // to be aligned.
    const float presets_x = row.x;
    if (bar_button(row, "filterPresets", "Presets ▾", true)) ImGui::OpenPopup("filter-presets");
    // Applies to the next window begun, so it must come directly before the menu. Half the button
    // height, 12, below the row's centre is the button's lower edge.
    ImGui::SetNextWindowPos(ImVec2(presets_x, row.cy + kButtonHeight / 2.0f));
    if (kit::widgets::begin_menu("filter-presets")) {
        preset_menu(app, t.text_muted, active);
        ImGui::EndPopup();
    }
    ImGui::PopID();

    // The controls have moved the cursor about. Going back to the start and submitting one item as
    // large as the bar lets the caller's next item begin below it, whatever was drawn last.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(width, height));
}

}  // namespace vm::ui::views::filterbar
