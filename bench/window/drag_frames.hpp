// What the window's drag benchmarks share: the record of one drawn frame with the loupe's picture, a
// control connection from the client's side, widget rectangles, and the split of the recorded frames
// into gestures with the time from each release to the full render.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <json/value.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <ui/shell/app.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/views/detail/loupe.hpp>
#include <vector>

#include "socket_client.hpp"

namespace vm::bench::drag {

// One drawn frame.
struct FrameRecord {
    double start = 0.0;       // ms since the loop began
    double ms = 0.0;          // logic, drawing and glFinish
    double ui_ms = 0.0;       // the interface's own drawing step ("perf.frameMs")
    double logic_ms = 0.0;    // the logic step: control requests, renderer poll, texture uploads
    double thread_ms = 0.0;   // the UI thread's processor time in the frame
    bool gesture = false;     // a develop interaction or a loupe tool gesture open after the frame
    std::uint32_t width = 0;  // the loupe's main picture, 0 without one
    std::uint64_t key = 0;
    bool pending = false;  // the loupe waits for the render it asked for
};

// The loupe's main picture, whether the render it asked for is still out, and whether a gesture is open
// (a slider's or the crop overlay's develop interaction, or a stroke being painted on the photo).
inline FrameRecord loupe_state(ui::shell::VelmoraApp& app) {
    FrameRecord r;
    const auto& renderer = app.renderer();
    const auto slot = ui::shell::render::Slot::of(ui::shell::render::Kind::Main);
    const ui::shell::render::Tex* tex = renderer.texture(slot);
    const auto wanted = renderer.wanted().find(slot);
    if (tex != nullptr) {
        r.width = tex->width;
        r.key = tex->key;
    }
    r.pending = wanted != renderer.wanted().end() && (tex == nullptr || tex->key != wanted->second.key);
    r.gesture =
        app.session().interaction().has_value() || ui::views::detail::loupe_of(app).tool_gesture.has_value();
    return r;
}

// The client's side: one control connection.
class Remote {
  public:
    explicit Remote(std::uint16_t port) : client_(port) {}
    bool connected() const { return client_.connected(); }

    // The method's result; none (with a message) when it failed.
    std::optional<json::Value> call(std::string_view method, const std::string& params = "{}") {
        const auto line = client_.call(fmt::format(R"({{"method":"{}","params":{}}})", method, params));
        if (!line) {
            std::fprintf(stderr, "%.*s: no reply\n", static_cast<int>(method.size()), method.data());
            return std::nullopt;
        }
        auto reply = json::parse(*line);
        const json::Value* ok = reply ? reply->find("ok") : nullptr;
        if (ok == nullptr || *ok != json::Value(true)) {
            std::fprintf(stderr, "%.*s: %s", static_cast<int>(method.size()), method.data(), line->c_str());
            return std::nullopt;
        }
        const json::Value* result = reply->find("result");
        return result != nullptr ? *result : json::Value();
    }
    // An engine command's result.
    std::optional<json::Value> command(std::string_view name, const std::string& params = "{}") {
        return call("command", fmt::format(R"({{"command":"{}","params":{}}})", name, params));
    }

  private:
    app::testing::Client client_;
};

// x, y, width, height of a rectangle of the control channel.
struct Box {
    double x = 0, y = 0, w = 0, h = 0;
};
inline std::optional<Box> box(const json::Value* v) {
    if (v == nullptr || !v->is_array() || v->as_array().size() != 4) return std::nullopt;
    const auto& a = v->as_array();
    return Box{a[0].number_as_f64(), a[1].number_as_f64(), a[2].number_as_f64(), a[3].number_as_f64()};
}

inline std::optional<Box> widget(Remote& r, std::string_view name) {
    const auto list = r.call("ui.widgets");
    if (!list || !list->is_array()) return std::nullopt;
    std::optional<Box> found;
    for (const auto& w : list->as_array())
        if (const json::Value* id = w.find("id"); id != nullptr && *id == json::Value(name))
            found = box(w.find("rect"));
    return found;
}

// The frames of one gesture and its release, from the loop's records.
struct DragFrames {
    std::vector<double> ms, ui_ms, logic_ms;
    double longest_gap = 0.0;
    // The longest frame's wall time and the UI thread's processor time in it: far apart, the thread
    // waited (for the processor or a lock) rather than worked.
    double longest_ms = 0.0, longest_thread_ms = 0.0;
    std::set<std::uint32_t> widths;  // of the pictures that arrived during the gesture
    std::size_t pictures = 0;
    // ms from the release frame to the first frame with a new full render, -1 when none came.
    double to_full = -1.0;
};

// The gestures in `frames` in order; `rest_width` is the full render's width. A full render after a
// release is one of that width the gesture did not show, other than the picture shown before it.
inline std::vector<DragFrames> split(const std::vector<FrameRecord>& frames, std::uint32_t rest_width) {
    std::vector<DragFrames> out;
    std::size_t i = 0;
    while (i < frames.size()) {
        if (!frames[i].gesture) {
            ++i;
            continue;
        }
        DragFrames d;
        std::set<std::uint64_t> drag_keys;
        const std::uint64_t before = frames[i > 0 ? i - 1 : i].key;
        std::uint64_t last_key = before;
        for (; i < frames.size() && frames[i].gesture; ++i) {
            d.ms.push_back(frames[i].ms);
            d.ui_ms.push_back(frames[i].ui_ms);
            d.logic_ms.push_back(frames[i].logic_ms);
            if (frames[i].ms > d.longest_ms) {
                d.longest_ms = frames[i].ms;
                d.longest_thread_ms = frames[i].thread_ms;
            }
            if (i > 0) d.longest_gap = std::max(d.longest_gap, frames[i].start - frames[i - 1].start);
            if (frames[i].key != last_key) {
                ++d.pictures;
                d.widths.insert(frames[i].width);
                drag_keys.insert(frames[i].key);
                last_key = frames[i].key;
            }
        }
        if (i < frames.size()) {
            const double released = frames[i].start;
            for (std::size_t j = i; j < frames.size() && !frames[j].gesture; ++j)
                if (!frames[j].pending && frames[j].width == rest_width && frames[j].key != before &&
                    !drag_keys.contains(frames[j].key)) {
                    d.to_full = frames[j].start + frames[j].ms - released;
                    break;
                }
        }
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace vm::bench::drag
