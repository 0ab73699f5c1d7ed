/*
 * Turns text into the fixed-length id row and validity flags of a byte-level BPE tokenizer.
 * Loading reads the vocabulary and the ordered merge list, then builds a table that gives each
 * byte a visible character. Encoding normalises the text, cuts it into words, spells each word in
 * byte characters, and joins neighbouring symbols by lowest merge rank before looking up ids. The
 * merge keys and the lookups in encode depend on the same spelling: two symbols with one blank
 * between them.
 */
#include <fmt/format.h>
#include <unicase.h>
#include <unictype.h>
#include <unistr.h>

#include <algorithm>
#include <base/read_capped.hpp>
#include <base/utf8.hpp>
#include <json/value.hpp>
#include <limits>
#include <segment/tokenizer.hpp>
#include <vector>

namespace vm::segment {

namespace {

constexpr std::string_view kEndOfWord = "</w>";
constexpr std::string_view kVersionLine = "#version";
// The bytes outside the printable ranges map, in order, to the characters from this one on.
constexpr char32_t kFirstShifted = 0x100;

// These bytes keep their own code as a character. The other 68 are shifted: bytes 0 to 32 become
// 0x100 to 0x120, 127 to 160 follow on, and 173 comes last at 0x143.
bool printable_byte(unsigned b) {
    return (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || b >= 174;
}

// The alphabetic property is wider than the letter categories. Roman numeral characters, for
// instance, pass both this test and is_numeric, so the order of tests in words_of decides that
// they join letter runs.
bool is_letter(char32_t c) {
    return uc_is_property_alphabetic(static_cast<ucs4_t>(c));
}
bool is_numeric(char32_t c) {
    return uc_is_general_category(static_cast<ucs4_t>(c), UC_CATEGORY_N);
}

// The characters of well-formed UTF-8 text with the byte offset of each and the end offset last.
struct Chars {
    std::vector<char32_t> c;
    std::vector<std::size_t> at;
};
Chars decode(std::string_view s) {
    Chars out;
    std::size_t i = 0;
    while (i < s.size()) {
        ucs4_t u = 0;
        const int n = u8_mbtouc(&u, reinterpret_cast<const std::uint8_t*>(s.data() + i), s.size() - i);
        out.c.push_back(static_cast<char32_t>(u));
        out.at.push_back(i);
        // Moving on by at least one byte guarantees that the loop ends.
        i += static_cast<std::size_t>(n > 0 ? n : 1);
    }
    // With the end offset stored, character k spans at[k] to at[k + 1] even when it is the last
    // one.
    out.at.push_back(s.size());
    return out;
}

// The text's parts between white space, joined by single blanks, then lower-cased.
std::string normalise(std::string_view text) {
    // Repair comes first because decode expects well-formed text. The offsets then refer to the
    // repaired copy, so the slices below must be cut from it and not from the argument.
    const std::string repaired = base::utf8_lossy(text);
    const Chars ch = decode(repaired);
    std::string joined;
    bool in_word = false;
    for (std::size_t k = 0; k < ch.c.size(); ++k) {
        if (base::is_white_space(ch.c[k])) {
            in_word = false;
            continue;
        }
        // The blank is written when a later word starts, so white space at either end leaves
        // nothing behind: "  A \t b " becomes "a b".
        if (!in_word && !joined.empty()) joined += ' ';
        in_word = true;
        joined.append(repaired, ch.at[k], ch.at[k + 1] - ch.at[k]);
    }
    return base::to_lower(joined);
}

// Cuts normalised text into words.
std::vector<std::string_view> words_of(std::string_view s) {
    const Chars ch = decode(s);
    const std::size_t n = ch.c.size();
    std::vector<std::string_view> words;
    const auto take = [&](std::size_t from, std::size_t to) {
        words.push_back(s.substr(ch.at[from], ch.at[to] - ch.at[from]));
    };
    const auto is = [&](std::size_t k, char32_t c) { return k < n && ch.c[k] == c; };
    std::size_t k = 0;
    while (k < n) {
        const char32_t c = ch.c[k];
        if (base::is_white_space(c)) {
            ++k;
        } else if (c == U'\'' &&
                   ((is(k + 1, U'r') && is(k + 2, U'e')) || (is(k + 1, U'v') && is(k + 2, U'e')) ||
                    (is(k + 1, U'l') && is(k + 2, U'l')))) {
            take(k, k + 3);
            k += 3;
        } else if (c == U'\'' && (is(k + 1, U's') || is(k + 1, U't') || is(k + 1, U'm') || is(k + 1, U'd'))) {
            take(k, k + 2);
            k += 2;
        } else if (is_letter(c)) {
            std::size_t e = k + 1;
            while (e < n && is_letter(ch.c[e])) ++e;
            take(k, e);
            k = e;
        } else if (is_numeric(c)) {
            // Digits are not grouped, so "2024" gives four words.
            take(k, k + 1);
            ++k;
        } else {
            std::size_t e = k + 1;
            while (e < n && !base::is_white_space(ch.c[e]) && !is_letter(ch.c[e]) && !is_numeric(ch.c[e]))
                ++e;
            take(k, e);
            k = e;
        }
    }
    return words;
}

Result<std::string> read_text(const std::filesystem::path& folder, const char* name) {
    auto read = base::read_capped(folder / name, Tokenizer::kMaxFileBytes);
    if (!read) return fail(Error::model(fmt::format("{}: {}", name, read.error().text())));
    std::string text = std::move(*read);
    if (!base::is_utf8(text))
        return fail(Error::model(fmt::format("{}: stream did not contain valid UTF-8", name)));
    return text;
}

}  // namespace

Result<Tokenizer::Vocabulary> Tokenizer::parse_vocabulary(std::string_view json_text) {
    // Puts the file name in front of the reason, so a load error tells which file it came from.
    const auto bad = [](const std::string& why) {
        return fail(Error::model(fmt::format("vocab.json: {}", why)));
    };
    auto parsed = json::parse(json_text);
    if (!parsed) return bad(parsed.error().to_string());
    if (!parsed->is_object()) return bad(json::invalid_type(json::describe(*parsed), "a map"));
    Vocabulary vocab;
    for (const auto& [symbol, v] : parsed->as_object()) {
        // The kind and range are checked before the cast, which would otherwise cut a large number
        // down to a wrong id.
        if (v.kind() != json::Kind::U64 || v.as_u64() > std::numeric_limits<std::uint32_t>::max()) {
            return bad(json::invalid_type(json::describe(v), "u32"));
        }
        // The text encoder looks every id up in a table of kVocabularySize rows.
        if (v.as_u64() >= kVocabularySize) {
            return bad(fmt::format("the id {} of {} lies outside the vocabulary of {} tokens", v.as_u64(),
                                   base::debug_quoted(symbol), kVocabularySize));
        }
        vocab.insert_or_assign(symbol, static_cast<std::uint32_t>(v.as_u64()));
    }
    return vocab;
}

Result<Tokenizer> Tokenizer::load(const std::filesystem::path& folder) {
    auto vocab_text = read_text(folder, "vocab.json");
    if (!vocab_text) return fail(std::move(vocab_text.error()));
    auto vocab = parse_vocabulary(*vocab_text);
    if (!vocab) return fail(std::move(vocab.error()));
    auto merges = read_text(folder, "merges.txt");
    if (!merges) return fail(std::move(merges.error()));
    return make(std::move(*vocab), *merges);
}

// A pair's rank is its position among the kept lines, and a lower rank merges earlier. Skipped
// lines use up no rank: a version line, "a b", an empty line and "c d" give "a b" rank 0 and "c d"
// rank 1.
Tokenizer Tokenizer::make(Vocabulary vocab, std::string_view merges) {
    Tokenizer t;
    t.vocab_ = std::move(vocab);
    std::uint32_t rank = 0;
    std::size_t pos = 0;
    while (pos < merges.size()) {
        std::size_t eol = merges.find('\n', pos);
        if (eol == std::string_view::npos) eol = merges.size();
        std::string_view line = merges.substr(pos, eol - pos);
        // For a last line without a newline this passes the end of the text, which stops the loop.
        pos = eol + 1;
        // A carriage return left on the line would become part of the key, and rank_of would never
        // find the pair.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with(kVersionLine) || base::trim(line).empty()) continue;
        if (line.find(' ') == std::string_view::npos) continue;
        t.ranks_.insert_or_assign(std::string(line), rank++);
    }
    // The counter moves only for bytes that are not printable, so the table depends on visiting
    // the bytes in ascending order.
    char32_t shifted = kFirstShifted;
    for (unsigned b = 0; b < t.bytes_.size(); ++b) {
        base::append_utf8(t.bytes_[b], printable_byte(b) ? static_cast<char32_t>(b) : shifted++);
    }
    return t;
}

// A pair that is not in the merge list gets the largest 32-bit value, which encode treats as no
// rank. The blank is an unambiguous separator because the byte table turns byte 32 into another
// character.
std::uint32_t Tokenizer::rank_of(const std::string& left, const std::string& right) const {
    std::string key;
    key.reserve(left.size() + 1 + right.size());
    key.append(left).append(1, ' ').append(right);
    const auto it = ranks_.find(key);
    return it == ranks_.end() ? std::numeric_limits<std::uint32_t>::max() : it->second;
}

// With merges "l o" and "lo w</w>", the word "low" starts as l, o, w</w>, becomes lo, w</w>, and
// ends as low</w>. Empty text yields the start id, one valid end id and filling.
Tokens Tokenizer::encode(std::string_view text) const {
    constexpr std::uint32_t kNoRank = std::numeric_limits<std::uint32_t>::max();
    const std::string normal = normalise(text);
    std::vector<std::uint32_t> ids{kStartOfText};
    std::vector<std::string> symbols;
    for (const std::string_view word : words_of(normal)) {
        symbols.clear();
        for (const char byte : word) symbols.push_back(bytes_[static_cast<unsigned char>(byte)]);
        // The marker joins the last symbol before any merging, so merges can tell a word's end
        // from its middle. The word is never empty, so back() exists.
        symbols.back() += kEndOfWord;
        while (symbols.size() > 1) {
            std::uint32_t best = kNoRank;
            std::size_t at = 0;
            for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
                const std::uint32_t r = rank_of(symbols[i], symbols[i + 1]);
                if (r < best) {
                    best = r;
                    at = i;
                }
            }
            if (best == kNoRank) break;
            // Copies are needed because the loop below moves strings out of symbols while it still
            // compares against this pair.
            const std::string left = symbols[at];
            const std::string right = symbols[at + 1];
            std::vector<std::string> merged;
            merged.reserve(symbols.size());
            for (std::size_t i = 0; i < symbols.size(); ++i) {
                // Pairs are joined from left to right without overlap, so a, a, a under the merge
                // "a a" becomes aa, a.
                if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                    merged.push_back(left + right);
                    ++i;
                } else {
                    merged.push_back(std::move(symbols[i]));
                }
            }
            symbols = std::move(merged);
        }
        for (const std::string& s : symbols) {
            const auto it = vocab_.find(s);
            ids.push_back(it == vocab_.end() ? kEndOfText : it->second);
        }
    }
    // One place stays free for the closing end id, so long text loses its tail but keeps that id.
    // The end id itself comes from the fill below, at index ids.size().
    if (ids.size() >= kContextLength - 1) ids.resize(kContextLength - 1);
    Tokens out;
    out.ids.fill(kEndOfText);
    std::copy(ids.begin(), ids.end(), out.ids.begin());
    // The start id, the word ids and the closing end id are valid; the filling ids are not.
    for (std::size_t k = 0; k <= ids.size(); ++k) out.valid[k] = true;
    return out;
}

}  // namespace vm::segment
