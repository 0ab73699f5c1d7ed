// A brush stroke and the stroke list of a brush shape. Each stroke of a list is held once and never
// changed while another list holds it: a copy of the list (the settings of the next history step, a
// copy to edit) holds one pointer per stroke, not the strokes' points again. A list reads like a
// vector of strokes; a stroke is replaced or edited only through the list, which first makes the one
// it edits its own.
#pragma once

#include <cstddef>
#include <geom/types.hpp>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

namespace vm::develop {

using geom::Point;

struct BrushStroke {
    std::vector<Point> points;
    double size = 0.03;
    double feather = 50.0;
    double flow = 100.0;
    double density = 100.0;
    bool erase = false;
    bool auto_mask = false;
    bool operator==(const BrushStroke&) const = default;
};

class StrokeList {
    using Slot = std::shared_ptr<BrushStroke>;
    using Slots = std::vector<Slot>;

  public:
    class const_iterator {
      public:
        using iterator_concept = std::random_access_iterator_tag;
        using iterator_category = std::random_access_iterator_tag;
        using value_type = BrushStroke;
        using difference_type = std::ptrdiff_t;
        using pointer = const BrushStroke*;
        using reference = const BrushStroke&;

        const_iterator() = default;
        reference operator*() const { return **at_; }
        pointer operator->() const { return at_->get(); }
        reference operator[](difference_type n) const { return *at_[n]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) { return const_iterator(at_++); }
        const_iterator& operator--() {
            --at_;
            return *this;
        }
        const_iterator operator--(int) { return const_iterator(at_--); }
        const_iterator& operator+=(difference_type n) {
            at_ += n;
            return *this;
        }
        const_iterator& operator-=(difference_type n) {
            at_ -= n;
            return *this;
        }
        friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
        friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
        friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return a.at_ - b.at_;
        }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;
        friend auto operator<=>(const const_iterator&, const const_iterator&) = default;

      private:
        friend class StrokeList;
        explicit const_iterator(Slots::const_iterator at) : at_(at) {}
        Slots::const_iterator at_;
    };
    using iterator = const_iterator;
    using value_type = BrushStroke;
    using size_type = std::size_t;
    using const_reference = const BrushStroke&;

    StrokeList() = default;
    StrokeList(std::initializer_list<BrushStroke> strokes);
    // A vector of strokes is a stroke list.
    StrokeList(const std::vector<BrushStroke>& strokes);  // NOLINT(google-explicit-constructor)
    StrokeList(std::vector<BrushStroke>&& strokes);       // NOLINT(google-explicit-constructor)

    std::size_t size() const noexcept { return slots_.size(); }
    bool empty() const noexcept { return slots_.empty(); }
    const_iterator begin() const noexcept { return const_iterator(slots_.begin()); }
    const_iterator end() const noexcept { return const_iterator(slots_.end()); }
    const BrushStroke& operator[](std::size_t i) const { return *slots_[i]; }
    const BrushStroke& at(std::size_t i) const { return *slots_.at(i); }
    const BrushStroke& front() const { return *slots_.front(); }
    const BrushStroke& back() const { return *slots_.back(); }

    void push_back(BrushStroke stroke);
    void pop_back() { slots_.pop_back(); }
    void reserve(std::size_t n) { slots_.reserve(n); }
    void clear() noexcept { slots_.clear(); }
    // Keeps the first n strokes, or adds default strokes up to n.
    void resize(std::size_t n);
    // Stroke i, this list's own to change: a copy of it when another list holds it too.
    BrushStroke& edit(std::size_t i);

    // The strokes alike, one by one (a stroke two lists share is the same).
    friend bool operator==(const StrokeList& a, const StrokeList& b);

  private:
    Slots slots_;
};

}  // namespace vm::develop
