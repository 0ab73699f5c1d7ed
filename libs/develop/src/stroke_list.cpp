#include <algorithm>
#include <develop/stroke_list.hpp>
#include <utility>

namespace vm::develop {

StrokeList::StrokeList(std::initializer_list<BrushStroke> strokes) {
    slots_.reserve(strokes.size());
    for (const BrushStroke& s : strokes) slots_.push_back(std::make_shared<BrushStroke>(s));
}

StrokeList::StrokeList(const std::vector<BrushStroke>& strokes) {
    slots_.reserve(strokes.size());
    for (const BrushStroke& s : strokes) slots_.push_back(std::make_shared<BrushStroke>(s));
}

StrokeList::StrokeList(std::vector<BrushStroke>&& strokes) {
    slots_.reserve(strokes.size());
    for (BrushStroke& s : strokes) slots_.push_back(std::make_shared<BrushStroke>(std::move(s)));
    strokes.clear();
}

void StrokeList::push_back(BrushStroke stroke) {
    slots_.push_back(std::make_shared<BrushStroke>(std::move(stroke)));
}

void StrokeList::resize(std::size_t n) {
    if (n <= slots_.size()) {
        slots_.resize(n);
        return;
    }
    slots_.reserve(n);
    while (slots_.size() < n) slots_.push_back(std::make_shared<BrushStroke>());
}

BrushStroke& StrokeList::edit(std::size_t i) {
    Slot& slot = slots_.at(i);
    // Only this list holds a stroke whose count is one: no other list can see the change.
    if (slot.use_count() != 1) slot = std::make_shared<BrushStroke>(*slot);
    return *slot;
}

bool operator==(const StrokeList& a, const StrokeList& b) {
    return std::equal(a.slots_.begin(), a.slots_.end(), b.slots_.begin(), b.slots_.end(),
                      [](const auto& p, const auto& q) { return p == q || *p == *q; });
}

}  // namespace vm::develop
