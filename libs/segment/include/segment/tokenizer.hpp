#pragma once
// The byte-level byte-pair tokenizer of the text prompts: lower-cased words, their UTF-8 bytes as printable
// characters, merged pair by pair in the ranked order of "merges.txt", looked up in "vocab.json", and laid
// out as 32 ids with their validity flags.

#include <array>
#include <cstdint>
#include <filesystem>
#include <segment/error.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vm::segment {

inline constexpr std::uint32_t kStartOfText = 49406;
inline constexpr std::uint32_t kEndOfText = 49407;
// Ids at or above this lie past the text encoder's embedding table.
inline constexpr std::uint32_t kVocabularySize = 49408;
inline constexpr std::size_t kContextLength = 32;

struct Tokens {
    std::array<std::uint32_t, kContextLength> ids{};
    std::array<bool, kContextLength> valid{};
};

class Tokenizer {
  public:
    using Vocabulary = std::unordered_map<std::string, std::uint32_t>;

    // The largest "vocab.json" or "merges.txt" read (the model's own are under 2 MiB).
    static constexpr std::uint64_t kMaxFileBytes = std::uint64_t{16} << 20;

    // Reads "vocab.json" and "merges.txt" from the model folder.
    static Result<Tokenizer> load(const std::filesystem::path& folder);
    // Parses the text of "vocab.json": the symbols and their ids, each below kVocabularySize.
    static Result<Vocabulary> parse_vocabulary(std::string_view json_text);
    // Never fails: a merges line that gives no pair is skipped.
    static Tokenizer make(Vocabulary vocab, std::string_view merges);

    Tokens encode(std::string_view text) const;

  private:
    std::uint32_t rank_of(const std::string& left, const std::string& right) const;

    std::array<std::string, 256> bytes_;
    Vocabulary vocab_;
    // Keyed by the left symbol, a blank and the right symbol (a left symbol never holds a blank).
    std::unordered_map<std::string, std::uint32_t> ranks_;
};

}  // namespace vm::segment
