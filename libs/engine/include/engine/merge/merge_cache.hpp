#pragma once
// What the previews of one merge dialog keep between runs: the decoded, reduced frames of the photos,
// the aligned brackets of HDR merges and the registration of panoramas, each under the key of what it
// was made from. A preview after a settings change then redoes only the stages the change touches. The
// workers of one dialog share the cache: a stage that one worker is making is awaited by the others,
// never made twice, and it is carried to its end while any worker still wants it.
//
//   job.cache = std::make_shared<MergeCache>();   // the same cache for every preview of the dialog

#include <base/expected.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <merge/hdr.hpp>
#include <merge/register.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vm::engine::merge {

// A photo file as its frame was read from it.
struct FileStamp {
    std::string path;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The file's stamp; size and time stay 0 when the file cannot be asked.
FileStamp stamp(const std::string& path);

// What loaded frames depend on.
struct FramesKey {
    std::vector<FileStamp> files;
    std::optional<std::uint64_t> preview_size;
    bool orient = false;

    friend bool operator==(const FramesKey&, const FramesKey&) = default;
};

// What an aligned bracket depends on: the frames, which of them and whether they were aligned.
struct BracketKey {
    FramesKey frames;
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    bool align = false;

    friend bool operator==(const BracketKey&, const BracketKey&) = default;
};

// What a registration depends on: the frames and, for an HDR panorama, how its positions were merged
// (bracket 0 for a panorama of the frames themselves).
struct RegistrationKey {
    FramesKey frames;
    std::uint64_t bracket = 0;
    bool align = false;
    ::vm::merge::hdr::Deghost deghost = ::vm::merge::hdr::Deghost::None;

    friend bool operator==(const RegistrationKey&, const RegistrationKey&) = default;
};

template <class T>
using Kept = base::expected<std::shared_ptr<const T>, std::string>;

// Makes a stage's value. `others` answers whether another worker awaits it; the maker goes on while
// it or another wants the value and fails with "cancelled" otherwise.
template <class T>
using Maker = std::function<base::expected<T, std::string>(const std::function<bool()>& others)>;

class MergeCache {
  public:
    MergeCache();
    ~MergeCache();
    MergeCache(const MergeCache&) = delete;
    MergeCache& operator=(const MergeCache&) = delete;

    // The value kept for the key, else the one another worker is making (awaited), else made by
    // `make` on this thread. `wanted` answers whether the caller still wants it; asked every few
    // milliseconds while waiting, a false answer gives "cancelled". Failures are not kept.
    Kept<std::vector<::vm::merge::Frame>> frames(const FramesKey& key,
                                                 const Maker<std::vector<::vm::merge::Frame>>& make,
                                                 const std::function<bool()>& wanted);
    Kept<::vm::merge::hdr::Aligned> bracket(const BracketKey& key,
                                            const Maker<::vm::merge::hdr::Aligned>& make,
                                            const std::function<bool()>& wanted);
    Kept<::vm::merge::pano::Registration> registration(const RegistrationKey& key,
                                                       const Maker<::vm::merge::pano::Registration>& make,
                                                       const std::function<bool()>& wanted);

    // How many times a value was made (not found or awaited), all stages together.
    std::uint64_t made() const;

  private:
    struct Slots;
    std::unique_ptr<Slots> slots_;
};

}  // namespace vm::engine::merge
