// A library's log from outside: opening never crashes, and whatever opening makes of it (the
// repaired log, a damaged copy, a new snapshot) opens again to the same catalog and sequence number
// without any further repair. The first byte chooses whether a snapshot of two photos lies beside
// the log; the rest is the log.
#include <base/log.hpp>
#include <catalog/journal.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace vm::catalog;

// The files of one library, in memory.
using Files = std::map<std::string, std::string, std::less<>>;

class MemStore final : public Store {
  public:
    explicit MemStore(Files& files) : files_(files) {}
    IoResult<std::optional<std::string>> read(std::string_view name) override {
        auto it = files_.find(name);
        if (it == files_.end()) return std::optional<std::string>{};
        return std::optional<std::string>(it->second);
    }
    IoStatus write_atomic(std::string_view name, std::string_view bytes) override {
        files_[std::string(name)] = std::string(bytes);
        return {};
    }
    IoResult<std::uint64_t> write_atomic_with(std::string_view name, const Writer& writer) override {
        struct Out final : OutStream {
            std::string text;
            IoStatus write(std::string_view b) override {
                text += b;
                return {};
            }
            std::uint64_t count() const noexcept override { return text.size(); }
        } out;
        if (auto st = writer(out); !st) return vm::base::unexpected(st.error());
        files_[std::string(name)] = out.text;
        return out.text.size();
    }
    IoStatus append(std::string_view name, std::string_view bytes) override {
        files_[std::string(name)] += bytes;
        return {};
    }
    IoStatus truncate(std::string_view name, std::uint64_t length) override {
        auto it = files_.find(name);
        if (it != files_.end() && it->second.size() > length) it->second.resize(length);
        return {};
    }
    std::string describe() const override { return "memory"; }
    std::unique_ptr<Store> background_writer() override { return nullptr; }

  private:
    Files& files_;
};

std::string two_photo_snapshot() {
    Catalog cat;
    for (std::uint64_t id = 1; id <= 2; ++id) {
        Photo p = Photo::make(PhotoId{id}, Source::file("/p/" + std::to_string(id) + ".jpg"),
                              std::to_string(id) + ".jpg", "JPEG", 10, 10, "2024-01-01T00:00:00");
        (void)cat.apply_inner(Op{Op::AddPhoto{std::move(p)}});  // a fresh id: cannot be refused
    }
    return journal::snapshot_text(2, cat);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        vm::base::log::set_sink({[](vm::base::log::Level, std::string_view) { return false; },
                                 [](vm::base::log::Level, std::string_view, std::string_view) {}});
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    static const std::string snapshot = two_photo_snapshot();
    Files files;
    if (data[0] % 2 == 0) files["catalog.snap"] = snapshot;
    files["catalog.log"] = std::string(reinterpret_cast<const char*>(data + 1), size - 1);

    auto first = Journal::open(std::make_unique<MemStore>(files));
    if (!first) return 0;
    const std::string state = first->catalog.to_snapshot();
    const std::uint64_t seq = first->journal.seq();
    auto again = Journal::open(std::make_unique<MemStore>(files));
    if (!again) std::abort();
    if (again->catalog.to_snapshot() != state || again->journal.seq() != seq) std::abort();
    // A partial record stays in the log (it is skipped again); anything else was repaired for good.
    if (again->report.damaged || again->report.torn_bytes != 0 || again->report.upgraded_from) std::abort();
    return 0;
}
