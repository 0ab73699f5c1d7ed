/*
 * Hands out references to the session's own fields, so callers read and write them in place, with
 * no copy and no check on the way. Getting or assigning through a reference records nothing by
 * itself: a caller that changes one field must bring related ones into line. The overloads taking
 * a const session give read access, though how deep that goes depends on the type returned. The
 * references are bound to the session and must not outlive it.
 */
#pragma once
// Every field of the session, as the import's sources (src/import/, the import command) still reach
// them. The other engine areas reach the session through the narrow views in src/session/ (the change
// queue, the browser state, the edit state, the preferences, the open library, the catalog in place and
// the work state); everything above the engine reads the session through its const views and changes it
// through its commits and commands.

#include <engine/session.hpp>

namespace vm::engine {

struct SessionAccess {
    static catalog::Catalog& catalog(Session& s) { return s.catalog_; }
    static Selection& selection(Session& s) { return s.selection_; }
    // A deque can drop its oldest entry from the front without shifting the rest; the redo vector
    // below is cheap to change only at its back.
    static std::deque<UndoEntry>& undo(Session& s) { return s.undo_; }
    static std::vector<UndoEntry>& redo(Session& s) { return s.redo_; }
    static std::optional<Interaction>& interaction(Session& s) { return s.interaction_; }
    static bool& auto_sync(Session& s) { return s.auto_sync_; }
    // This is the owning pointer itself: assigning or resetting it destroys the old object, and
    // raw pointers taken from it before then dangle.
    static std::unique_ptr<segment::Segmenter>& segmenter(Session& s) { return s.segmenter_; }
    static std::deque<JournalEntry>& command_journal(Session& s) { return s.command_journal_; }
    static std::unique_ptr<Library>& library(Session& s) { return s.library_; }
    // Gives a plain pointer to const, null when there is no library, so a const session cannot be
    // used to change the library. The pointer shares no ownership.
    static const Library* library(const Session& s) { return s.library_.get(); }
    static std::optional<Browse>& browse(Session& s) { return s.browse_; }
    static std::optional<std::uint32_t>& active_mask(Session& s) { return s.active_mask_; }
    static std::optional<std::uint32_t>& selected_spot(Session& s) { return s.selected_spot_; }
    static bool& segment_async(Session& s) { return s.segment_async_; }
    static std::optional<json::Value>& settings_clipboard(Session& s) { return s.settings_clipboard_; }
    static std::vector<develop::SettingsGroup>& copy_groups(Session& s) { return s.copy_groups_; }
    static std::optional<json::Value>& meta_clipboard(Session& s) { return s.meta_clipboard_; }
    static std::optional<catalog::AlbumId>& target_album(Session& s) { return s.target_album_; }
    // Ownership is shared: a copy of the pointer keeps a build alive after this field is replaced.
    static std::shared_ptr<cmd::previews::PreviewBuild>& preview_build(Session& s) {
        return s.preview_build_;
    }
    // Appending may reallocate, so spans and references into the list do not survive it.
    static std::vector<catalog::Op>& pending(Session& s) { return s.pending_; }
    static const std::vector<catalog::Op>& pending(const Session& s) { return s.pending_; }
    static catalog::SettingsTexts& settings_texts(Session& s) { return s.settings_texts_; }
    // The instance is const behind the pointer: it is replaced whole, and holders of the old
    // pointer keep the old instance.
    static std::shared_ptr<const LibraryInstance>& library_instance(Session& s) {
        return s.library_instance_;
    }
    static const std::shared_ptr<const LibraryInstance>& library_instance(const Session& s) {
        return s.library_instance_;
    }
    // Unsigned: one decrement too many wraps 0 to 4294967295, so raises and lowers must pair.
    static std::uint32_t& depth(Session& s) { return s.depth_; }
    static std::uint64_t& library_gen(Session& s) { return s.library_gen_; }
    static std::unique_ptr<denoise::State>& denoise_state(Session& s) { return s.denoise_state_; }
    static std::unique_ptr<faces::FacesState>& faces_state(Session& s) { return s.faces_state_; }
    static std::unordered_map<std::string, std::array<float, 64>>& signatures(Session& s) {
        return s.signatures_;
    }
    static std::unordered_map<catalog::PhotoId, catalog::SettingsHandle>& custom_before(Session& s) {
        return s.custom_before_;
    }
    static const std::unordered_map<catalog::PhotoId, catalog::SettingsHandle>& custom_before(
        const Session& s) {
        return s.custom_before_;
    }
    static std::optional<catalog::PhotoId>& last_active(Session& s) { return s.last_active_; }
    // The pointer may be null, which is distinct from an empty map; test it before looking inside.
    static std::shared_ptr<std::unordered_map<std::string, preview::ProbeInfo>>& probe_cache(Session& s) {
        return s.probe_cache_;
    }
    // Asking with operator[] inserts a 0 for an unknown path; find() leaves the map as it was.
    static std::unordered_map<std::string, std::uint64_t>& auto_import_sizes(Session& s) {
        return s.auto_import_sizes_;
    }
    static std::shared_ptr<const cmd::convert::RawFileReader>& read_file(Session& s) { return s.read_file_; }
    static const std::shared_ptr<const cmd::convert::RawFileReader>& read_file(const Session& s) {
        return s.read_file_;
    }
    // Nothing here sets the flag back, so a caller that raises it for a while must restore it on
    // every way out.
    static bool& skip_sidecar_write(Session& s) { return s.skip_sidecar_write_; }
    static bool& persist_later(Session& s) { return s.persist_later_; }
    static std::size_t& background_ops(Session& s) { return s.background_ops_; }
    static std::vector<develop::Preset>& presets(Session& s) { return s.presets_; }
    static std::vector<std::string>& profile_favorites(Session& s) { return s.profile_favorites_; }
    static std::vector<std::string>& profile_recent(Session& s) { return s.profile_recent_; }
    static PrefsFile& prefs(Session& s) { return s.prefs_; }
    static catalog::Filter& filter(Session& s) { return s.filter_; }
    static LibrarySource& source(Session& s) { return s.source_; }
    static std::optional<std::string>& library_folder(Session& s) { return s.library_folder_; }
    static catalog::Sort& sort(Session& s) { return s.sort_; }
    static std::unique_ptr<JournalWriter>& journal_writer(Session& s) { return s.journal_writer_; }
    // Const covers the pointer but not its target: the writer cannot be replaced through this, yet
    // can still be changed, unlike the library from a const session.
    static const std::unique_ptr<JournalWriter>& journal_writer(const Session& s) {
        return s.journal_writer_;
    }
};

}  // namespace vm::engine
