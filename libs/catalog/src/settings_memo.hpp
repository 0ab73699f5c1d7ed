// Work on develop settings done once per handle. While a SettingsMemo is in scope on a thread, the
// records' settings codec writes the settings of each handle once into a kept text and copies that
// text wherever the handle is met again, and the storable check passes a handle it passed before.
// Settings are never changed in place once held by a handle, so the kept text is byte for byte what
// writing the settings again would give, and a check of them gives what it gave. It saves the
// number formatting and the checks of the records of a batch that share their settings: a develop
// change and its history step, photos put back by an undo, photos that hold the same defaults.
//
// A handle is known by its address: every handle met in the scope must stay alive to its end, as
// those of the operations of one journal append or one check do. Only compact writing goes through
// the kept texts.
#pragma once

#include <catalog/model.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vm::catalog::detail {

class SettingsMemo {
  public:
    // Makes this the one the calling thread's settings writes and checks use, until it goes out of
    // scope.
    SettingsMemo() noexcept;
    ~SettingsMemo();
    SettingsMemo(const SettingsMemo&) = delete;
    SettingsMemo& operator=(const SettingsMemo&) = delete;

    // The one in scope on the calling thread, or nullptr.
    static SettingsMemo* in_use() noexcept;

    // The kept compact text of `settings`, made by `write(text)` the first time the handle is met.
    template <class Write>
    std::string_view text_of(const DevelopSettings* settings, const Write& write) {
        auto [at, added] = texts_.try_emplace(settings);
        if (added) write(at->second);
        return at->second;
    }

    // Whether `settings` passed the storable check in this scope.
    bool passed(const DevelopSettings* settings) const { return passed_.contains(settings); }
    void note_passed(const DevelopSettings* settings) { passed_.insert(settings); }

  private:
    std::unordered_map<const DevelopSettings*, std::string> texts_;
    std::unordered_set<const DevelopSettings*> passed_;
    SettingsMemo* previous_;
};

}  // namespace vm::catalog::detail
