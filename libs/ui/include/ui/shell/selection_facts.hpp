#pragma once
// What the window's rows and bars read about the selected photos, kept as the selection, the catalog and
// the view change instead of found from every selected photo at each frame: how many of them (with the
// active photo) are in Recently Deleted and how many are not, how many the view shows and a command acts
// on, and whether a photo is one of them.

#include <catalog/ids.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace vm::engine {
class Session;
}

namespace vm::ui::shell {

class SelectionFacts {
  public:
    // The selected photos and the active one the catalog holds, by whether they are marked deleted.
    std::size_t deleted(engine::Session& session);
    std::size_t kept(engine::Session& session);
    // How many of the selected photos the view shows (Session::selected_in_view).
    std::size_t in_view(engine::Session& session);
    // How many photos a command given no photos acts on (Session::targets with no parameters).
    std::size_t targets(engine::Session& session);
    // Whether the photo is selected (Selection::contains).
    bool selected(const engine::Session& session, catalog::PhotoId id);

    // How many times the marks were found from every selected photo, and how many times the view's count
    // was found: each once per change of what they depend on.
    std::uint64_t walks() const noexcept { return walks_; }

  private:
    enum class Mark : std::uint8_t { missing, kept, deleted };
    // Brings the marks to the session's selection and catalog: from every selected photo after the
    // selection changed, from the photos the catalog's latest changes touched otherwise.
    void follow_marks(engine::Session& session);
    void count(Mark mark, int by);

    std::optional<std::uint64_t> marks_selection_;  // Session::selection_changes the marks were made at
    std::uint64_t marks_revision_ = 0;
    std::unordered_map<catalog::PhotoId, Mark> marks_;  // every selected photo and the active one
    std::size_t deleted_ = 0;
    std::size_t kept_ = 0;

    std::optional<std::uint64_t> in_view_selection_;
    std::uint64_t in_view_generation_ = 0;
    std::size_t in_view_ = 0;

    std::optional<std::uint64_t> members_selection_;
    std::unordered_set<catalog::PhotoId> members_;  // the selected photos

    std::uint64_t walks_ = 0;
};

}  // namespace vm::ui::shell
