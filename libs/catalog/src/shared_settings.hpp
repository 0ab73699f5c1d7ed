// Develop settings shared by the records that hold the same settings text. While a SharedSettings is
// in use on a thread (SharedSettings::Use), the records' settings codec reads each settings value of
// the JSON text through it: settings whose text was read before take the handle made then, and a
// text seen by this thread lately is not even read again, only compared byte for byte. Identical
// texts always read into equal settings, and settings are never changed in place once shared, so
// sharing a handle changes nothing a reader can see; it saves the reading, the memory and the
// first-touch page faults of every repeated copy (most photos of a library hold the defaults of
// their kind). A text read anew is read against the text this thread read anew before it, taking
// over the members whose bytes stand unchanged (settings_reuse.hpp), and is looked up among the texts
// every thread read, so that one text has one handle in the whole snapshot. The brush strokes of a
// text read anew are read against those of the brush shapes read before (develop/stroke_reuse.hpp).
//
// Results and errors are those of the plain reading: a text is compared only with texts that read
// without error with at most as many nesting levels left as the lexer has now, and anything else is
// read in place. The texts are kept as views: the JSON text must outlive the SharedSettings. Any
// number of threads may use one SharedSettings at once.
#pragma once

#include <array>
#include <catalog/model.hpp>
#include <cstddef>
#include <cstring>
#include <develop/stroke_reuse.hpp>
#include <json/error.hpp>
#include <json/lexer.hpp>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "record_arena.hpp"
#include "settings_reuse.hpp"

namespace vm::catalog::detail {

class SharedSettings {
  public:
    SharedSettings();
    ~SharedSettings();
    SharedSettings(const SharedSettings&) = delete;
    SharedSettings& operator=(const SharedSettings&) = delete;

    // A settings text read before: its handle and the nesting levels the lexer had left then.
    struct Known {
        std::string_view text;
        SettingsHandle handle;
        int depth = 0;
    };

    // Makes `shared` the one the calling thread's settings reads use, until the scope ends; keeps a
    // few texts met in the scope, those met most often first: a text met again moves one place
    // ahead, and a text read anew takes the middle place, pushing the last one out.
    class Use {
      public:
        // Settings read anew are made in `arena` when one is given.
        explicit Use(SharedSettings& shared, RecordArena* arena = nullptr) noexcept;
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

        // Reads the settings object at the lexer's position into `out`: the handle of an identical
        // text read before, or settings read in place by `read(lexer, settings)`.
        template <class Read>
        json::Status read(json::Lexer& lx, SettingsHandle& out, const Read& read) {
            const std::size_t begin = lx.value_start();
            const std::string_view rest = lx.text().substr(begin);
            for (std::size_t k = 0; k < kRecent; ++k) {
                const Known& r = recent_[k];
                if (!r.handle || r.depth > lx.remaining_depth() || rest.size() < r.text.size() ||
                    std::memcmp(rest.data(), r.text.data(), r.text.size()) != 0)
                    continue;
                lx.skip_object_read_before(r.text.size());
                out = r.handle;
                if (k > 0) std::swap(recent_[k - 1], recent_[k]);  // texts met often move to the front
                return {};
            }
            const int depth = lx.remaining_depth();
            auto s = arena_ ? arena_->make_shared<DevelopSettings>() : std::make_shared<DevelopSettings>();
            const ReadSettings* before = last_.settings ? &last_ : nullptr;
            if (auto st = read_settings_against(lx, *s, before, members_, read); !st) return st;
            const std::string_view text = rest.substr(0, lx.offset() - begin);
            out = remember(Known{text, std::move(s), depth});
            if (!members_.empty()) {
                last_.text = text;
                last_.settings = out;
                last_.depth = depth;
                std::swap(last_.members, members_);
            }
            return {};
        }

      private:
        static constexpr std::size_t kRecent = 8;
        // A text read anew takes the middle place, so that the texts met often, ahead of it, stay.
        static constexpr std::size_t kNewPlace = kRecent / 2;
        // The shared handle of a text read anew, which takes a place among the recent texts.
        SettingsHandle remember(Known read);

        SharedSettings& shared_;
        RecordArena* arena_;
        Use* previous_;
        develop::StrokeReuse strokes_;
        std::array<Known, kRecent> recent_;
        // The settings read anew last, against which the next text is read (settings_reuse.hpp),
        // and the members of the text being read.
        ReadSettings last_;
        std::vector<ReadSettings::Member> members_;
    };

    // The one in use on the calling thread, or nullptr.
    static Use* in_use() noexcept;

  private:
    struct Shards;
    // The known text equal to `read`'s, kept first (with `read`'s handle when it is the first).
    Known keep(Known read);

    std::unique_ptr<Shards> shards_;
};

}  // namespace vm::catalog::detail
