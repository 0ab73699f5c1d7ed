// The tokenizer over any bytes: as a vocabulary, as a merges text and as a prompt. Building and encoding
// never fail; every encoding starts with the start id and holds its closing end id.

#include <cstdlib>
#include <segment/tokenizer.hpp>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vm::segment::Tokenizer;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto vocab = Tokenizer::parse_vocabulary(text);
    const Tokenizer tok = Tokenizer::make(vocab ? std::move(*vocab) : Tokenizer::Vocabulary{{"a", 1}}, text);
    const auto t = tok.encode(text);
    if (t.ids[0] != vm::segment::kStartOfText || !t.valid[0]) std::abort();
    std::size_t valid = 0;
    while (valid < t.valid.size() && t.valid[valid]) ++valid;
    if (valid < 2 || t.ids[valid - 1] != vm::segment::kEndOfText) std::abort();
    for (std::size_t k = valid; k < t.valid.size(); ++k) {
        if (t.valid[k] || t.ids[k] != vm::segment::kEndOfText) std::abort();
    }
    return 0;
}
