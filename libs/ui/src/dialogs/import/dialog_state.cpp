/*
 * Holds the import dialog's choices as plain data, without drawing anything. `candidates` and
 * `checked` run in parallel by index: make() fills both, and clicks, type switches and the
 * Recently Deleted choice then change the ticks. Whether a tick counts is decided by selectable(),
 * which the path list and the count ask again when they are read. Import wraps the state in a heap
 * object and copies it deeply, so two copies share no ticks or texts.
 */
#include <algorithm>
#include <base/utf8.hpp>
#include <formats/rename/template.hpp>
#include <map>
#include <memory>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/import/dialog_state.hpp>

namespace vm::ui::dialogs::import {
namespace {

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    // Bytes outside a to z are left alone, so UTF-8 sequences in a label stay intact.
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The file type of candidate after candidate, worked out again only when a candidate's format differs
// from the one before it: a candidate with a format is typed by the format alone, and the candidates of
// one folder mostly share it.
class TypeOf {
  public:
    // The candidate's type; `same` tells whether it was the previous candidate's format.
    const std::string& of(const ImportCandidate& candidate, bool& same) {
        // Compares the format's text, not its address. The pointer refers into the candidate, so
        // the candidates must stay in place and unchanged while a TypeOf is in use.
        same = format_ != nullptr && *format_ == candidate.format;
        if (same) return type_;
        type_ = file_type(candidate);
        // A blank format is not remembered: such a candidate is typed by its file name, and the
        // next one with a blank format may have another extension.
        format_ = base::trim(candidate.format).empty() ? nullptr : &candidate.format;
        return type_;
    }

  private:
    const std::string* format_ = nullptr;  // the previous candidate's format, when it typed it
    std::string type_;
};

}  // namespace

// Gives the label used to group files: the format if there is one, else the extension. "jpeg"
// becomes "JPG", "/a/x.nef" becomes "NEF", and a name without a dot, or with nothing after it,
// becomes "?".
std::string file_type(const ImportCandidate& candidate) {
    std::string label;
    if (!base::trim(candidate.format).empty()) {
        label = candidate.format;
    } else {
        // The folder part is cut off first, so that the dot in "/trip.old/IMG" is not taken for an
        // extension.
        const std::size_t slash = candidate.path.find_last_of('/');
        const std::string_view name = slash == std::string::npos
                                          ? std::string_view(candidate.path)
                                          : std::string_view(candidate.path).substr(slash + 1);
        const std::size_t dot = name.rfind('.');
        if (dot != std::string_view::npos) label = base::utf8_lossy(name.substr(dot + 1));
    }
    label = ascii_upper(base::trim(label));
    if (label.empty()) return "?";
    if (label == "JPEG") return "JPG";
    if (label == "TIFF") return "TIF";
    return label;
}

ImportDialog ImportDialog::make(std::vector<ImportCandidate> candidates) {
    ImportDialog d;
    d.checked.reserve(candidates.size());
    // The ticks are worked out before the candidates are moved away. Files with an error and
    // duplicates start unticked.
    for (const auto& c : candidates) d.checked.push_back(!c.error && !c.duplicate);
    d.candidates = std::move(candidates);
    return d;
}

// A duplicate can be picked when its library photo is in Recently Deleted and a choice other than
// leaving it there is set.
bool ImportDialog::selectable(std::size_t index) const noexcept {
    if (index >= candidates.size()) return false;
    const ImportCandidate& c = candidates[index];
    if (c.error) return false;
    return !c.duplicate || (is_in_recently_deleted(index) && !on_deleted.empty());
}

void ImportDialog::click(std::size_t index, bool extend) {
    if (index >= candidates.size() || !selectable(index) || index >= checked.size()) return;
    // The clicked row's new state is applied to the whole range, rather than flipping each row.
    // With row 0 clicked last and row 3 unticked, an extended click on row 3 ticks rows 0 to 3,
    // passing over those that cannot be selected.
    const bool state = !checked[index];
    std::size_t from = index;
    std::size_t to = index;
    if (extend && last_clicked && *last_clicked < checked.size()) {
        from = std::min(*last_clicked, index);
        to = std::max(*last_clicked, index);
    }
    for (std::size_t i = from; i <= to; ++i)
        if (selectable(i)) checked[i] = state;
    last_clicked = index;
}

void ImportDialog::check_all() {
    for (std::size_t i = 0; i < checked.size(); ++i) checked[i] = selectable(i);
}

void ImportDialog::uncheck_all() {
    std::fill(checked.begin(), checked.end(), false);
}

std::vector<std::pair<std::string, std::size_t>> ImportDialog::file_types() const {
    std::map<std::string, std::size_t> counts;  // byte order of the labels
    TypeOf type_of;
    std::size_t* count = nullptr;  // the previous candidate's count
    for (const auto& c : candidates) {
        bool same = false;
        const std::string& type = type_of.of(c, same);
        // Pointers to a std::map's values stay valid when entries are added, so a run of
        // candidates with one format needs a single lookup.
        if (!same || count == nullptr) count = &counts[type];
        ++*count;
    }
    return {counts.begin(), counts.end()};
}

bool ImportDialog::type_checked(std::string_view type) const {
    TypeOf type_of;
    bool same = false;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (is_checked(i) && type_of.of(candidates[i], same) == type) return true;
    return false;
}

void ImportDialog::check_type(std::string_view type, bool on) {
    TypeOf type_of;
    bool same = false;
    for (std::size_t i = 0; i < candidates.size() && i < checked.size(); ++i)
        if (type_of.of(candidates[i], same) == type) checked[i] = on && selectable(i);
}

void ImportDialog::set_on_deleted(std::string value) {
    const bool was_on = !on_deleted.empty();
    on_deleted = std::move(value);
    const bool on = !on_deleted.empty();
    // Switching between restoring and importing as new keeps the user's ticks; only turning the
    // choice on or off resets those of the Recently Deleted rows.
    if (was_on == on) return;
    for (std::size_t i = 0; i < checked.size(); ++i)
        if (is_in_recently_deleted(i)) checked[i] = on;
}

OrganizeParam ImportDialog::organize_param() const {
    if (organize == "custom") {
        const std::string trimmed(base::trim(folder_template));
        if (auto error = formats::rename::folder_template_error(trimmed))
            return {std::nullopt, std::move(error)};
        // A plain word gets a slash, which keeps it apart from the named choices: a custom
        // template "flat" is returned as "flat/", while the choice itself returns "flat".
        if (trimmed.find_first_of("/\\{") != std::string::npos) return {trimmed, std::nullopt};
        return {trimmed + "/", std::nullopt};
    }
    if (organize.empty()) return {};
    return {organize, std::nullopt};
}

std::vector<std::string> ImportDialog::keywords() const {
    std::vector<std::string> out;
    std::string_view rest = keyword_text;
    while (true) {
        const std::size_t comma = rest.find(',');
        // Without a comma the count is npos and the rest is taken whole. " sea, ,sky" gives "sea"
        // and "sky"; empty pieces are dropped, repeated words are kept.
        const std::string_view piece = base::trim(rest.substr(0, comma));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

std::vector<std::string> ImportDialog::selected_paths() const {
    std::vector<std::string> out;
    // The tick alone is not enough: selectable() is asked again, so a ticked row that may not be
    // imported is left out. selected_count() uses the same test and must keep matching this list.
    for (std::size_t i = 0; i < candidates.size() && i < checked.size(); ++i)
        if (checked[i] && selectable(i)) out.push_back(candidates[i].path);
    return out;
}

std::size_t ImportDialog::selected_count() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < candidates.size() && i < checked.size(); ++i)
        if (checked[i] && selectable(i)) ++n;
    return n;
}

}  // namespace vm::ui::dialogs::import

namespace vm::ui::dialogs::import {

Import::Import(dialogs::import::ImportDialog dialog)
    : dialog_(std::make_unique<dialogs::import::ImportDialog>(std::move(dialog))) {}
// Copies the state, not the pointer. A moved-from Import holds none, so it must not be copied or
// compared until it is assigned again.
Import::Import(const Import& other)
    : dialog_(std::make_unique<dialogs::import::ImportDialog>(*other.dialog_)) {}
Import::Import(Import&&) noexcept = default;
Import& Import::operator=(const Import& other) {
    if (this != &other) dialog_ = std::make_unique<dialogs::import::ImportDialog>(*other.dialog_);
    return *this;
}
Import& Import::operator=(Import&&) noexcept = default;
Import::~Import() = default;

bool operator==(const Import& a, const Import& b) {
    return *a.dialog_ == *b.dialog_;
}

}  // namespace vm::ui::dialogs::import
