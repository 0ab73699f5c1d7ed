#include <algorithm>
#include <cstring>
#include <develop/schema.hpp>
#include <develop/stroke_reuse.hpp>

namespace vm::develop {
namespace {

thread_local StrokeReuse* t_strokes_in_use = nullptr;

// A brush shape as the writer writes it, up to the opening bracket of its stroke list.
constexpr std::string_view kBrushStart = R"({"kind":"brush","strokes":[)";
constexpr std::string_view kKindKey = "kind";
constexpr std::string_view kStrokesKey = "strokes";
constexpr std::size_t kBrushKind = 0;

// Texts are compared a block at a time, the block that differs byte by byte.
constexpr std::size_t kCompareBlock = 4096;

// How many bytes `a` and `b` have in common at their start.
std::size_t common_start(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t at = 0;
    while (at + kCompareBlock <= n && std::memcmp(a.data() + at, b.data() + at, kCompareBlock) == 0)
        at += kCompareBlock;
    while (at < n && a[at] == b[at]) ++at;
    return at;
}

}  // namespace

StrokeReuse::StrokeReuse() noexcept : previous_(t_strokes_in_use) {
    t_strokes_in_use = this;
}

StrokeReuse::~StrokeReuse() {
    t_strokes_in_use = previous_;
}

StrokeReuse* StrokeReuse::in_use() noexcept {
    return t_strokes_in_use;
}

bool StrokeReuse::read(json::Lexer& lx, MaskShape& out) {
    const std::string_view text = lx.text();
    const std::size_t start = lx.value_start();
    if (text.compare(start, kBrushStart.size(), kBrushStart) != 0) return false;
    const int depth = lx.remaining_depth();

    // The same lexer state reads the shape's opening, so that the nesting levels are its own.
    json::Lexer probe = lx;
    std::string_view key;
    if (!probe.enter_object()) return false;
    if (auto more = probe.next_member(key); !more || !*more || key != kKindKey) return false;
    if (auto kind = probe.read_string(); !kind || *kind != mask_shape_kinds[kBrushKind]) return false;
    if (auto more = probe.next_member(key); !more || !*more || key != kStrokesKey) return false;
    if (!probe.enter_array()) return false;
    const std::size_t list = probe.offset();
    const std::string_view rest = text.substr(list);

    // The kept list that shares the most strokes: those whose bytes all stand unchanged here. A
    // stroke that reads is an object or an array, which ends at its own closing bracket, so the
    // same bytes are the same strokes whatever follows them.
    Kept* from = nullptr;
    std::size_t shared = 0;
    for (Kept& k : kept_) {
        if (k.ends.empty() || k.depth > depth) continue;
        const std::size_t same = common_start(rest, k.text);
        const auto n =
            static_cast<std::size_t>(std::upper_bound(k.ends.begin(), k.ends.end(), same) - k.ends.begin());
        if (n > shared) {
            from = &k;
            shared = n;
        }
    }
    if (from == nullptr) {
        from = &kept_[next_];
        next_ = (next_ + 1) % kKept;
        *from = Kept{};
    }
    // The first `shared` strokes and their ends stand for this text and the one kept alike, so
    // that a failure below leaves the kept list true to its text.
    Kept& k = *from;
    k.ends.resize(shared);
    k.strokes.resize(shared);
    probe.skip_elements_read_before(shared == 0 ? 0 : k.ends.back());
    auto drop_read = [&] {
        k.ends.resize(shared);
        k.strokes.resize(shared);
        return false;
    };
    for (;;) {
        auto more = probe.next_element();
        if (!more) return drop_read();
        if (!*more) break;
        auto value = probe.read_value(json::ParseMode::Buffered);
        if (!value) return drop_read();
        BrushStroke stroke;
        if (!json::Record<BrushStroke>{}.read(*value, json::Road::Buffered, stroke)) return drop_read();
        k.strokes.push_back(std::move(stroke));
        k.ends.push_back(probe.offset() - list);
    }
    if (auto more = probe.next_member(key); !more || *more) return drop_read();  // a member after the list
    k.text = rest.substr(0, k.ends.empty() ? 0 : k.ends.back());
    k.depth = depth;
    out.emplace<shape::Brush>().strokes = k.strokes;
    lx.skip_object_read_before(probe.offset() - start);
    return true;
}

}  // namespace vm::develop
