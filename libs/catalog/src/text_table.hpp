// A hash table from texts to values for one-pass queries over many photos: the texts are copied into the
// table, beside their hashes in an open-addressing index, so a lookup reads the text it is given and memory
// the table owns (which stays in cache), not a node and the text of whichever photo first held the key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::catalog::detail {

template <class V>
class TextTable {
  public:
    struct Entry {
        std::string text;
        V value{};
    };

    // The index of the text's entry, added with V{} when the text is new; `fresh` tells which. Indices
    // stay valid while the table grows.
    std::size_t index(std::string_view text, bool* fresh = nullptr) {
        return index(text, std::hash<std::string_view>{}(text), fresh);
    }

    // Takes the entries of another table: a text new here is moved over with its value (such entries
    // follow in no set order), the value of a text already here is passed to combine(value here, value
    // there). The other table's hashes are reused; it is left empty.
    template <class Combine>
    void take(TextTable&& other, Combine&& combine) {
        for (const Slot& s : other.slots_) {
            if (s.entry == kEmpty) continue;
            Entry& e = other.entries_[s.entry];
            bool fresh = false;
            const std::size_t i = index(e.text, s.hash, &fresh, &e);
            if (!fresh) combine(entries_[i].value, e.value);
        }
        other = TextTable();
    }

    // The value of the text, added as V{} when the text is new. The reference is good until the next
    // text is added.
    V& get(std::string_view text, bool* fresh = nullptr) { return entries_[index(text, fresh)].value; }

    // The entries in the order their texts were first met (entries taken from another table excepted).
    std::vector<Entry>& entries() { return entries_; }
    const std::vector<Entry>& entries() const { return entries_; }

  private:
    static constexpr std::uint32_t kEmpty = 0xffff'ffff;

    // As index(text), given the text's hash; a new entry is `from` moved in when given, else the text
    // with V{}.
    std::size_t index(std::string_view text, std::size_t h, bool* fresh, Entry* from = nullptr) {
        if ((entries_.size() + 1) * 2 > slots_.size()) grow();
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.entry == kEmpty) {
                s = Slot{h, static_cast<std::uint32_t>(entries_.size())};
                if (from != nullptr)
                    entries_.push_back(std::move(*from));
                else
                    entries_.push_back(Entry{std::string(text), V{}});
                if (fresh != nullptr) *fresh = true;
                return entries_.size() - 1;
            }
            if (s.hash == h && entries_[s.entry].text == text) {
                if (fresh != nullptr) *fresh = false;
                return s.entry;
            }
        }
    }

    struct Slot {
        std::size_t hash = 0;
        std::uint32_t entry = kEmpty;
    };

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 256 : old.size() * 2, Slot{});
        mask_ = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.entry == kEmpty) continue;
            std::size_t i = s.hash & mask_;
            while (slots_[i].entry != kEmpty) i = (i + 1) & mask_;
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;
    std::vector<Entry> entries_;
    std::size_t mask_ = 0;
};

}  // namespace vm::catalog::detail
