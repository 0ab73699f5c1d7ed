// The tokenizer on hand-made files in the published byte-level format: word cutting, lower-casing, merges
// in rank order, the 32-id layout with its flags, and the refusals of loading.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <base/utf8.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <segment/tokenizer.hpp>
#include <string>
#include <vector>

namespace vm::segment {
namespace {

namespace fs = std::filesystem;

// The byte-to-character table of byte-level BPE, written out independently of the tokenizer.
std::string byte_char(unsigned b) {
    static const std::vector<char32_t> table = [] {
        std::vector<char32_t> t(256);
        char32_t next = 0x100;
        for (unsigned i = 0; i < 256; ++i) {
            const bool printable = (i >= '!' && i <= '~') || (i >= 0xA1 && i <= 0xAC) || i >= 0xAE;
            t[i] = printable ? static_cast<char32_t>(i) : next++;
        }
        return t;
    }();
    std::string s;
    base::append_utf8(s, table[b]);
    return s;
}

// Every byte's character alone and at the end of a word, plus a few merged symbols.
Tokenizer::Vocabulary byte_vocabulary() {
    Tokenizer::Vocabulary v;
    std::uint32_t id = 0;
    for (unsigned b = 0; b < 256; ++b) {
        v[byte_char(b)] = id++;
        v[byte_char(b) + "</w>"] = id++;
    }
    for (const char* s : {"re", "ed</w>", "red</w>", "ca", "car</w>"}) v[s] = id++;
    return v;
}

// The ids of words left unmerged: one symbol per byte, the last one closing the word.
std::vector<std::uint32_t> unmerged_ids(const Tokenizer::Vocabulary& v,
                                        const std::vector<std::string>& words) {
    std::vector<std::uint32_t> ids;
    for (const std::string& w : words) {
        for (std::size_t i = 0; i < w.size(); ++i) {
            const std::string sym =
                byte_char(static_cast<unsigned char>(w[i])) + (i + 1 == w.size() ? "</w>" : "");
            ids.push_back(v.at(sym));
        }
    }
    return ids;
}

// The first ids after the start id, up to the closing end id.
std::vector<std::uint32_t> word_ids(const Tokens& t) {
    EXPECT_EQ(t.ids[0], kStartOfText);
    std::vector<std::uint32_t> out;
    std::size_t k = 1;
    while (k < kContextLength && t.valid[k] && k + 1 < kContextLength && t.valid[k + 1])
        out.push_back(t.ids[k++]);
    return out;
}

TEST(Tokenizer, CutsWordsAsTheRulesSay) {
    const Tokenizer::Vocabulary v = byte_vocabulary();
    const Tokenizer tok = Tokenizer::make(v, "");
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"Red  CAR", {"red", "car"}},
        {" \t red\r\ncar  ", {"red", "car"}},
        {"red\u00A0car\u3000x", {"red", "car", "x"}},  // no-break and ideographic spaces
        {"'rex", {"'re", "x"}},
        {"we'll they've", {"we", "'ll", "they", "'ve"}},
        {"it's I'M", {"it", "'s", "i", "'m"}},
        {"'xy", {"'", "xy"}},
        {"3d", {"3", "d"}},
        {"42", {"4", "2"}},
        {"x\u00B2", {"x", "\u00B2"}},  // a superscript two is numeric, a word of its own
        {"?!", {"?!"}},
        {"!'s", {"!'", "s"}},
        {"a-b", {"a", "-", "b"}},
        {"CAF\u00C9 na\u00EFve", {"caf\u00E9", "na\u00EFve"}},  // letters beyond ASCII, "É" lower-cased
        {"\u0130", {"i", "\u0307"}},  // lower-cased to two characters, the second not a letter
    };
    for (const Case& c : cases) {
        EXPECT_EQ(word_ids(tok.encode(c.text)), unmerged_ids(v, c.words)) << c.text;
    }
}

TEST(Tokenizer, LayoutOfTheIdsAndFlags) {
    const Tokenizer::Vocabulary v = byte_vocabulary();
    const Tokenizer tok = Tokenizer::make(v, "");
    for (const char* blank : {"", "  \t\n"}) {
        const Tokens t = tok.encode(blank);
        EXPECT_EQ(t.ids[0], kStartOfText);
        for (std::size_t k = 1; k < kContextLength; ++k) EXPECT_EQ(t.ids[k], kEndOfText);
        EXPECT_TRUE(t.valid[0] && t.valid[1]);
        for (std::size_t k = 2; k < kContextLength; ++k) EXPECT_FALSE(t.valid[k]);
    }
    // 40 one-letter words: the start id, the first 30 words, the closing id, all valid.
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += std::string(1, static_cast<char>('a' + i % 26)) + " ";
    const Tokens t = tok.encode(forty);
    for (std::size_t k = 1; k <= 30; ++k)
        EXPECT_EQ(t.ids[k], v.at(std::string(1, static_cast<char>('a' + (k - 1) % 26)) + "</w>"));
    EXPECT_EQ(t.ids[31], kEndOfText);
    for (const bool f : t.valid) EXPECT_TRUE(f);
    // 30 words fill the sequence with its closing id exactly.
    const Tokens t30 = tok.encode(forty.substr(0, 60));
    EXPECT_EQ(t30.ids[31], kEndOfText);
    EXPECT_TRUE(t30.valid[31]);
    const Tokens t29 = tok.encode(forty.substr(0, 58));
    EXPECT_TRUE(t29.valid[30]);
    EXPECT_FALSE(t29.valid[31]);
}

TEST(Tokenizer, MergesInRankOrder) {
    const Tokenizer::Vocabulary v = byte_vocabulary();
    const auto ids = [&](std::string_view merges, const char* text) {
        return word_ids(Tokenizer::make(v, merges).encode(text));
    };
    const std::string plain = "#version: 0.2\nr e\ne d</w>\nre d</w>\nc a\nca r</w>\n";
    EXPECT_EQ(ids(plain, "Red car"), (std::vector<std::uint32_t>{v.at("red</w>"), v.at("car</w>")}));
    // Windows line ends, blank lines and a line without a blank change no rank.
    EXPECT_EQ(ids("#version: 0.2\r\nr e\r\n\r\nnoblank\r\ne d</w>\r\nre d</w>\r\n", "red"),
              (std::vector<std::uint32_t>{v.at("red</w>")}));
    // Without "re d</w>": the lower rank merges first and the rest stays.
    EXPECT_EQ(ids("r e\ne d</w>\n", "red"), (std::vector<std::uint32_t>{v.at("re"), v.at("d</w>")}));
    // A line given twice keeps its later rank, so "e d</w>" now merges first.
    EXPECT_EQ(ids("r e\ne d</w>\nr e\n", "red"), (std::vector<std::uint32_t>{v.at("r"), v.at("ed</w>")}));
    // A merged symbol the vocabulary lacks stands as the end id.
    EXPECT_EQ(ids("r e\nre d</w>\nx y</w>\n", "red xy"),
              (std::vector<std::uint32_t>{v.at("red</w>"), kEndOfText}));
    // Every occurrence of the chosen pair merges in one pass, left to right without overlap.
    const Tokenizer::Vocabulary aa{{"aa", 1}, {"a", 2}, {"a</w>", 3}, {"aa</w>", 4}};
    EXPECT_EQ(word_ids(Tokenizer::make(aa, "a a\n").encode("aaaaa")), (std::vector<std::uint32_t>{1, 1, 3}));
    // An empty vocabulary: every symbol is the end id.
    EXPECT_EQ(word_ids(Tokenizer::make({}, plain).encode("red")), (std::vector<std::uint32_t>{kEndOfText}));
}

class TokenizerFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vm_segment_tok_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    void put(const char* name, std::string_view text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    std::string load_error() {
        auto t = Tokenizer::load(dir_);
        return t ? std::string() : t.error().text();
    }
    fs::path dir_;
};

// The load's error, or nullopt when it still waited after two seconds (a FIFO opened for reading waits
// for a writer): a writer then opens and closes `fifo`, so that the load ends.
std::optional<std::string> error_without_waiting(const fs::path& fifo, std::function<std::string()> load) {
    auto answer = std::async(std::launch::async, std::move(load));
    if (answer.wait_for(std::chrono::seconds(2)) == std::future_status::ready) return answer.get();
    while (answer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        if (int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    (void)answer.get();
    return std::nullopt;
}

TEST_F(TokenizerFiles, AFifoOrAFileOverTheCapIsRefusedBeforeItIsRead) {
    put("merges.txt", "#version: 0.2\nr e\n");
    const fs::path vocab = dir_ / "vocab.json";
    ASSERT_EQ(::mkfifo(vocab.c_str(), 0600), 0);
    const auto fifo_error = error_without_waiting(vocab, [&] { return load_error(); });
    EXPECT_EQ(fifo_error.value_or("the load waited for a writer"),
              "SAM 3 model: vocab.json: not a regular file");
    fs::remove(vocab);

    put("vocab.json", "{}");
    fs::resize_file(vocab, Tokenizer::kMaxFileBytes + 1);  // sparse: nothing is written
    EXPECT_EQ(load_error(),
              "SAM 3 model: vocab.json: larger than " + std::to_string(Tokenizer::kMaxFileBytes) + " bytes");
    put("vocab.json", R"({"red</w>": 7})");
    EXPECT_EQ(load_error(), "");
}

TEST_F(TokenizerFiles, LoadsAndRefuses) {
    put("vocab.json", R"({"red</w>": 7, "re": 49407, "car</w>": 8, "car</w>": 9})");
    EXPECT_EQ(load_error(), "SAM 3 model: merges.txt: No such file or directory");
    put("merges.txt", "#version: 0.2\nr e\nre d</w>\nc a\nca r</w>\n");
    auto t = Tokenizer::load(dir_);
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(word_ids(t->encode("red car")), (std::vector<std::uint32_t>{7, 9}));  // the last "car</w>" wins

    struct Case {
        const char* vocab;
        const char* error;
    };
    const Case cases[] = {
        // An id past the text encoder's table would be looked up beyond its last row.
        {R"({"x": 49408})",
         "SAM 3 model: vocab.json: the id 49408 of \"x\" lies outside the vocabulary of 49408 tokens"},
        {R"({"x": 4294967295})",
         "SAM 3 model: vocab.json: the id 4294967295 of \"x\" lies outside the vocabulary of 49408 tokens"},
        {R"({"x": 4294967296})", "SAM 3 model: vocab.json: invalid type: integer `4294967296`, expected u32"},
        {R"({"x": -1})", "SAM 3 model: vocab.json: invalid type: integer `-1`, expected u32"},
        {R"({"x": "1"})", "SAM 3 model: vocab.json: invalid type: string \"1\", expected u32"},
        {R"(["x"])", "SAM 3 model: vocab.json: invalid type: sequence, expected a map"},
        {"{", "SAM 3 model: vocab.json: EOF while parsing an object at line 1 column 1"},
        {"{\"\xff\": 1}", "SAM 3 model: vocab.json: stream did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        put("vocab.json", c.vocab);
        EXPECT_EQ(load_error(), c.error) << c.vocab;
    }
}

}  // namespace
}  // namespace vm::segment
