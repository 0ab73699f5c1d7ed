// A library's files held in memory, for tests that open, append to and snapshot a journal without a
// disk: the same calls as the file store, none of which fails.
#pragma once

#include <catalog/store.hpp>
#include <functional>
#include <map>
#include <string>

namespace vm::catalog::testing {

// Backs a store with a map that the caller owns and passes by reference, so the map must outlive
// the store. Every read and write goes straight to that map, which lets a test look at or damage
// the bytes directly, or open a second store over the same files.
class MemoryStore final : public Store {
  public:
    using Files = std::map<std::string, std::string, std::less<>>;

    explicit MemoryStore(Files& files) : files_(files) {}

    IoResult<std::optional<std::string>> read(std::string_view name) override {
        const auto it = files_.find(name);
        // A missing name is a successful read of nothing, distinct from a file that exists with no
        // bytes.
        if (it == files_.end()) return std::optional<std::string>{};
        return std::optional<std::string>(it->second);
    }
    IoStatus write_atomic(std::string_view name, std::string_view bytes) override {
        files_[std::string(name)] = std::string(bytes);
        return {};
    }
    IoResult<std::uint64_t> write_atomic_with(std::string_view name, const Writer& writer) override {
        struct Text final : OutStream {
            std::string bytes;
            IoStatus write(std::string_view b) override {
                bytes += b;
                return {};
            }
            std::uint64_t count() const noexcept override { return bytes.size(); }
        } out;
        // The text is collected in out first, so when writer fails its error is passed on and the
        // old file keeps its bytes.
        if (auto st = writer(out); !st) return io_fail(st.error());
        files_[std::string(name)] = out.bytes;
        return out.bytes.size();
    }
    IoStatus append(std::string_view name, std::string_view bytes) override {
        // Indexing creates a missing file as empty, so append needs no earlier write.
        files_[std::string(name)] += bytes;
        return {};
    }
    IoStatus truncate(std::string_view name, std::uint64_t length) override {
        const auto it = files_.find(name);
        // Only ever shortens: length 10 leaves a 4-byte file as it is, where a bare resize would
        // pad it with zero bytes.
        if (it != files_.end() && it->second.size() > length) it->second.resize(length);
        return {};
    }
    std::string describe() const override { return "memory"; }
    std::unique_ptr<Store> background_writer() override { return nullptr; }

  private:
    Files& files_;
};

}  // namespace vm::catalog::testing
