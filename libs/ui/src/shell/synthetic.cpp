/*
 * Turns `ui.*` control requests into pointer, key, text, wheel and zoom events for the host's
 * input queue. handle() picks a branch by method name, checks the limits and builds the event
 * list; requests aimed at a widget or at the image first turn fractions of an on-screen rectangle
 * into a point. Accepted requests end in queue(), which releases held modifiers, hands the whole
 * list over and asks for a repaint. An ok reply therefore means that the events were queued, not
 * that the interface has already acted on them.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <base/utf8.hpp>
#include <cmath>
#include <ui/shell/control.hpp>
#include <ui/shell/synthetic.hpp>
#include <utility>

#include "control_params.hpp"

namespace vm::ui::shell::synthetic {
namespace {

using kit::input::Event;
using kit::input::PointerButton;
using kit::input::PointerMove;

constexpr int kPrimary = 0;
constexpr int kSecondary = 1;
constexpr float kCentre = 0.5f;
constexpr std::uint64_t kDefaultSteps = 10;

// Key codes of the window library (GLFW) that input.hpp does not name.
namespace code {
constexpr int k0 = 48;
constexpr int kApostrophe = 39;
constexpr int kComma = 44;
constexpr int kMinus = 45;
constexpr int kPeriod = 46;
constexpr int kSlash = 47;
constexpr int kSemicolon = 59;
constexpr int kEqual = 61;
constexpr int kLeftBracket = 91;
constexpr int kBackslash = 92;
constexpr int kRightBracket = 93;
constexpr int kGraveAccent = 96;
constexpr int kF1 = 290;
// The highest function key accepted by name: F20 gets code 290 + 20 - 1 = 309.
constexpr int kFunctionKeys = 20;
constexpr int kLetters = 26;
// Serves both as the number of digit keys and as the decimal base when a function key's number is
// read.
constexpr int kDigits = 10;
}  // namespace code

struct Named {
    std::string_view name;
    int key;
};
namespace k = kit::input::keys;

// The toolkit's names of its keys besides letters, digits and function keys.
constexpr std::array kNamed = {
    Named{"ArrowUp", k::kUp},
    Named{"ArrowDown", k::kDown},
    Named{"ArrowLeft", k::kLeft},
    Named{"ArrowRight", k::kRight},
    Named{"Escape", k::kEscape},
    Named{"Tab", k::kTab},
    Named{"Backspace", k::kBackspace},
    Named{"Enter", k::kEnter},
    Named{"Space", k::kSpace},
    Named{"Insert", k::kInsert},
    Named{"Delete", k::kDelete},
    Named{"Home", k::kHome},
    Named{"End", k::kEnd},
    Named{"PageUp", k::kPageUp},
    Named{"PageDown", k::kPageDown},
    Named{"Minus", code::kMinus},
    Named{"Equals", code::kEqual},
    Named{"Comma", code::kComma},
    Named{"Period", code::kPeriod},
    Named{"Slash", code::kSlash},
    Named{"Backslash", code::kBackslash},
    Named{"Semicolon", code::kSemicolon},
    Named{"Quote", code::kApostrophe},
    Named{"OpenBracket", code::kLeftBracket},
    Named{"CloseBracket", code::kRightBracket},
    Named{"Backtick", code::kGraveAccent},
};

// Looked up after ASCII lower-casing.
constexpr std::array kAliases = {
    Named{"up", k::kUp},
    Named{"down", k::kDown},
    Named{"left", k::kLeft},
    Named{"right", k::kRight},
    Named{"esc", k::kEscape},
    Named{"escape", k::kEscape},
    Named{"tab", k::kTab},
    Named{"enter", k::kEnter},
    Named{"return", k::kEnter},
    Named{"space", k::kSpace},
    Named{"delete", k::kBackspace},
    Named{"backspace", k::kBackspace},
    Named{"/", code::kSlash},
    Named{"slash", code::kSlash},
    Named{"\\", code::kBackslash},
    Named{"backslash", code::kBackslash},
    Named{"[", code::kLeftBracket},
    Named{"]", code::kRightBracket},
};

// Matches the exact spelling, case included; key_by_name() handles looser spellings after this
// fails.
std::optional<int> toolkit_key(std::string_view name) {
    // Letter codes are consecutive, so "C" is kA + 2. Only upper-case letters match.
    if (name.size() == 1 && name[0] >= 'A' && name[0] < 'A' + code::kLetters) return k::kA + (name[0] - 'A');
    if (name.size() == 1 && name[0] >= '0' && name[0] < '0' + code::kDigits)
        return code::k0 + (name[0] - '0');
    // A lone "F" was already taken as a letter above, so here at least one character follows it.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F') {
        int n = 0;
        for (char c : name.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * code::kDigits + (c - '0');
        }
        // The test of the first digit refuses padded forms such as "F05". "F12" reads as 1, then 1
        // * 10 + 2 = 12, and gives 290 + 12 - 1 = 301.
        if (name[1] != '0' && n >= 1 && n <= code::kFunctionKeys) return code::kF1 + n - 1;
        return std::nullopt;
    }
    for (const Named& n : kNamed)
        if (n.name == name) return n.key;
    return std::nullopt;
}

// The code points of well-formed UTF-8 text.
std::vector<char32_t> code_points(std::string_view s) {
    // The smallest lead bytes of sequences of two, three and four bytes. Each following byte
    // carries six payload bits.
    constexpr unsigned kTwo = 0xC0, kThree = 0xE0, kFour = 0xF0;
    constexpr unsigned kPayload = 0x3F;
    constexpr int kBits = 6;
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        const std::size_t len = lead >= kFour ? 4 : lead >= kThree ? 3 : lead >= kTwo ? 2 : 1;
        // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
        // three, 0x07 for four. For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        char32_t c = len == 1 ? lead : lead & (0x7Fu >> len);
        // The second bound keeps a sequence cut off at the end of the text from being read past
        // its end.
        for (std::size_t j = 1; j < len && i + j < s.size(); ++j)
            c = (c << kBits) | (static_cast<unsigned char>(s[i + j]) & kPayload);
        out.push_back(c);
        i += len;
    }
    return out;
}

// The point at fractions (fx, fy) of `r`.
Point at(const kit::Rect& r, float fx, float fy) {
    // Fractions are not clamped: 0 is the left or top edge, 1 the right or bottom edge, and values
    // beyond that range land outside. With min_x 100 and width 200, fx 0.25 gives x 150.
    return {r.min_x + fx * r.width(), r.min_y + fy * r.height()};
}

json::Value rect_reply(const kit::Rect& r) {
    json::Value v = json::Value::object();
    v.set("rect", control::rect_json(r));
    return v;
}

std::string too_many(std::string_view method, std::string_view key, std::uint64_t limit) {
    return fmt::format("{}: `{}` must be at most {}", method, key, limit);
}

// Moves first so that the presses happen at `p`. A count of 2 gives move, down, up, down, up; a
// count of 0 leaves only the move.
void push_clicks(std::vector<Event>& out, Point p, int button, std::uint64_t count, std::uint8_t mods) {
    out.emplace_back(PointerMove{p.x, p.y});
    for (std::uint64_t i = 0; i < count; ++i) {
        out.emplace_back(PointerButton{button, true, mods});
        out.emplace_back(PointerButton{button, false, mods});
    }
}

// Queues `events` and asks for a repaint; the reply is `result`, or the full queue's refusal.
json::Value queue(ControlHost& host, std::vector<Event> events, json::Value result) {
    // Modifiers held for a key or a click are let go after it, as a user lets go of the modifier key:
    // the next event does not find them still down.
    const bool held = std::ranges::any_of(events, [](const Event& e) {
        if (const auto* k = std::get_if<kit::input::Key>(&e)) return k->mods != 0;
        if (const auto* b = std::get_if<kit::input::PointerButton>(&e)) return b->mods != 0;
        return false;
    });
    // Must come last in the list, after the releases that still carry the modifiers.
    if (held) events.emplace_back(kit::input::Modifiers{0});
    // The list is handed over in one call. On refusal no repaint is requested and the caller gets
    // an error instead of `result`.
    if (!host.queue_input(std::move(events)))
        return control::err(fmt::format(
            "the synthetic input queue is full ({} events wait at most); wait for a frame and retry",
            kMaxQueue));
    host.request_repaint();
    return control::ok(std::move(result));
}

// Serves hover, click and drag on a widget named by `id`, looked up among the widgets the host
// last recorded. The parameters are checked before anything is scrolled, so a refused count, step
// number or id leaves the pane where it was.
json::Value widget_method(ControlHost& host, std::string_view method, const json::Value& p) {
    using namespace control::param;
    const std::string* id = text(p, "id");
    if (id == nullptr) return control::err("missing `id`");
    const auto n = count(p, "count").value_or(1);
    const auto steps = count(p, "steps").value_or(kDefaultSteps);
    // The limits apply only to the method that uses the value; a hover ignores both `count` and
    // `steps`.
    if (method == "ui.clickWidget" && n > kMaxCount)
        return control::err(too_many(method, "count", kMaxCount));
    if (method == "ui.dragWidget" && steps > kMaxSteps)
        return control::err(too_many(method, "steps", kMaxSteps));
    const kit::widgets::Entry* w = kit::widgets::find(host.last_widgets(), *id);
    if (w == nullptr) return control::err(fmt::format("no widget `{}` on screen (see ui.widgets)", *id));
    // A widget its pane has scrolled out of view (wholly or in part) is scrolled in first, as a person
    // scrolls to it; the pointer goes where it will then be.
    kit::Rect rect = w->rect;
    if (const float shift = kit::widgets::scroll_into_view(*w); shift != 0.0f) {
        host.scroll_pane(w->pane.id, w->pane.scroll + shift);
        // Scrolling down by `shift` moves the content up by the same amount: a top edge at 500
        // with a shift of 120 will be at 380. Without this the pointer would aim at the old place.
        // The reply carries this shifted rectangle too.
        rect.min_y -= shift;
        rect.max_y -= shift;
    }
    // `fx` and `fy` default to the middle of the widget.
    const Point from = at(rect, number(p, "fx").value_or(kCentre), number(p, "fy").value_or(kCentre));
    std::vector<Event> events;
    const std::uint8_t mods = modifiers(p);
    if (method == "ui.hoverWidget") {
        events.emplace_back(PointerMove{from.x, from.y});
    } else if (method == "ui.clickWidget") {
        push_clicks(events, from, kPrimary, n, mods);
    } else {
        // An absolute `toX` wins over the relative `dx`. With neither, the drag keeps its starting
        // x; y works the same way independently.
        const float to_x = number(p, "toX").value_or(from.x + number(p, "dx").value_or(0.0f));
        const float to_y = number(p, "toY").value_or(from.y + number(p, "dy").value_or(0.0f));
        push_drag(events, from, {to_x, to_y}, steps, mods);
    }
    return queue(host, std::move(events), rect_reply(rect));
}

// Plays a list of pointer steps whose `x` and `y` are fractions of the displayed image, not screen
// positions. One set of modifiers, read from the request itself, applies to every press and
// release in the list.
json::Value pointer_method(ControlHost& host, const json::Value& p) {
    const std::optional<kit::Rect> image = host.image_rect();
    if (!image) return control::err("no image on screen (switch to Detail view)");
    const json::Value* list = p.find("events");
    if (list == nullptr || !list->is_array()) return control::err("missing `events`");
    if (list->as_array().size() > kMaxQueue) return control::err(too_many("ui.pointer", "events", kMaxQueue));
    const std::uint8_t mods = control::param::modifiers(p);
    std::vector<Event> events;
    for (const json::Value& e : list->as_array()) {
        const Point pos = at(*image, control::param::number(e, "x").value_or(kCentre),
                             control::param::number(e, "y").value_or(kCentre));
        const std::string* kind = control::param::text(e, "kind");
        // A release adds no move, so the button goes up where the last move left the pointer.
        if (kind != nullptr && *kind == "up") {
            events.emplace_back(PointerButton{kPrimary, false, mods});
            continue;
        }
        events.emplace_back(PointerMove{pos.x, pos.y});
        // A press is preceded by its move. Entries with another kind, or none, stay plain moves.
        if (kind != nullptr && *kind == "down") events.emplace_back(PointerButton{kPrimary, true, mods});
    }
    json::Value result = json::Value::object();
    // Counts the entries of the request, not the queued events: one "down" entry counts once but
    // queues two events.
    result.set("events", static_cast<std::uint64_t>(list->as_array().size()));
    return queue(host, std::move(events), std::move(result));
}

}  // namespace

// Exact names are tried before aliases, and the order matters: "Delete" gives the Delete key,
// while "delete" misses the first lookup and gives Backspace through the alias table.
std::optional<int> key_by_name(std::string_view name) {
    if (auto key = toolkit_key(name)) return key;
    // Folding the case lets spellings such as "ENTER" or "Return" reach the aliases, whose names
    // are all lower case.
    const std::string lower = base::to_ascii_lower(name);
    for (const Named& n : kAliases)
        if (n.name == lower) return n.key;
    return std::nullopt;
}

// Emits a move to the start, a press, the moves in between and a release. That makes n + 3 events
// before queue() adds any modifier reset.
void push_drag(std::vector<Event>& out, Point from, Point to, std::uint64_t steps, std::uint8_t mods) {
    // At least one step is kept, which avoids a division by zero below and still brings the
    // pointer to the end point.
    const std::uint64_t n = std::max<std::uint64_t>(steps, 1);
    out.emplace_back(PointerMove{from.x, from.y});
    out.emplace_back(PointerButton{kPrimary, true, mods});
    for (std::uint64_t i = 1; i <= n; ++i) {
        // Counting from 1 to n makes the last fraction exactly 1. Four steps from x 0 to 100 visit
        // 25, 50, 75 and 100.
        const float t = static_cast<float>(i) / static_cast<float>(n);
        out.emplace_back(PointerMove{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
    }
    out.emplace_back(PointerButton{kPrimary, false, mods});
}

// An empty optional means that the method is not one of these; a recognised method with bad
// parameters returns an error value instead. Callers must keep the two apart.
std::optional<json::Value> handle(ControlHost& host, std::string_view method, const json::Value& p) {
    using namespace control::param;
    // Read up front for move, click and drag, with absent coordinates taken as 0. The other
    // branches do not use it.
    const Point xy{number(p, "x").value_or(0.0f), number(p, "y").value_or(0.0f)};
    std::vector<Event> events;
    if (method == "ui.move") {
        events.emplace_back(PointerMove{xy.x, xy.y});
    } else if (method == "ui.click") {
        const auto n = count(p, "count").value_or(1);
        if (n > kMaxCount) return control::err(too_many(method, "count", kMaxCount));
        const std::string* button = text(p, "button");
        // Any value but "right", including an absent one, selects the primary button.
        const int b = button != nullptr && *button == "right" ? kSecondary : kPrimary;
        push_clicks(events, xy, b, n, modifiers(p));
    } else if (method == "ui.drag") {
        const auto steps = count(p, "steps").value_or(kDefaultSteps);
        if (steps > kMaxSteps) return control::err(too_many(method, "steps", kMaxSteps));
        push_drag(events, xy, {number(p, "toX").value_or(0.0f), number(p, "toY").value_or(0.0f)}, steps,
                  modifiers(p));
    } else if (method == "ui.scroll") {
        events.emplace_back(
            kit::input::Wheel{number(p, "dx").value_or(0.0f), number(p, "dy").value_or(0.0f), true});
    } else if (method == "ui.zoom") {
        const auto factor = number(p, "factor");
        // Written as a negation so that NaN, for which each comparison is false, is refused along
        // with zero and negative factors.
        if (!factor || !(*factor > 0.0f))
            return control::err("ui.zoom: factor must be a finite positive number (1 = unchanged)");
        events.emplace_back(kit::input::Zoom{*factor});
    } else if (method == "ui.key") {
        const std::string* name = text(p, "key");
        const std::optional<int> key = name != nullptr ? key_by_name(*name) : std::nullopt;
        if (!key) return control::err("unknown or missing `key`");
        const std::uint8_t mods = modifiers(p);
        // A press and its release are queued together, so no key stays down after the request.
        events.emplace_back(kit::input::Key{*key, 0, true, false, mods});
        events.emplace_back(kit::input::Key{*key, 0, false, false, mods});
    } else if (method == "ui.text") {
        const std::string* t = text(p, "text");
        if (t != nullptr) {
            // The limit is in bytes, yet it also bounds the events: a code point takes at least
            // one byte, so the loop below adds at most kMaxQueue of them.
            if (t->size() > kMaxQueue)
                return control::err(fmt::format("{}: `text` must be at most {} bytes", method, kMaxQueue));
            // code_points() expects well-formed input, hence the lossy conversion first.
            for (char32_t c : code_points(base::utf8_lossy(*t))) events.emplace_back(kit::input::Text{c});
        }
    } else if (method == "ui.pointer") {
        // Returns directly, because the two helpers build their own event lists and replies and
        // call queue() themselves.
        return pointer_method(host, p);
    } else if (method == "ui.hoverWidget" || method == "ui.clickWidget" || method == "ui.dragWidget") {
        return widget_method(host, method, p);
    } else {
        return std::nullopt;
    }
    // The remaining methods have nothing to report, so their result is null.
    return queue(host, std::move(events), nullptr);
}

}  // namespace vm::ui::shell::synthetic
