// The schema table of page 1 and the CREATE TABLE statements in it: a small tokenizer and the rules
// that find the column names and the rowid-alias column. No statement is ever run.
#include <algorithm>
#include <base/utf8.hpp>
#include <formats/lightroom/sqlite.hpp>
#include <limits>
#include <unordered_set>

namespace vm::formats::lightroom_sqlite {
namespace {

using base::unexpected;

// Word covers any bare run, so keywords, numbers and operators all land there. Literal is a
// single-quoted string whose text is dropped, as no rule below reads it.
enum class Kind : std::uint8_t { Word, Quoted, Literal, Punct };

struct Token {
    Kind kind = Kind::Word;
    std::string text;

    // A bare word equal to `keyword` ASCII case-insensitively; quoted identifiers never match.
    bool word_is(std::string_view keyword) const {
        return kind == Kind::Word && base::eq_ignore_ascii_case(text, keyword);
    }
    bool punct_is(char c) const { return kind == Kind::Punct && text.size() == 1 && text[0] == c; }
    // A keyword passes as well, because tokenize does not tell keywords from names. Callers
    // therefore test for a constraint keyword first.
    bool is_name() const { return kind == Kind::Word || kind == Kind::Quoted; }
};

using Entry = std::span<const Token>;

bool is_separator(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool ends_word(char c) {
    return is_separator(c) || c == '"' || c == '\'' || c == '(' || c == ')' || c == ',' || c == '.' ||
           c == ';' || c == '[' || c == '`';
}

// Drops separators and comments and keeps the order of the rest. An identifier, string or block
// comment left open is an error, while a line comment may run to the end of the text.
Result<std::vector<Token>> tokenize(std::string_view s) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (is_separator(c)) {
            ++i;
        } else if (c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : c;
            std::string text;
            ++i;
            for (;;) {
                if (i >= s.size()) return unexpected(std::string("unterminated quoted SQL identifier"));
                if (s[i] == close) {
                    // A doubled closing character is content and not the end: `"a""b"` yields the
                    // name a"b.
                    if (i + 1 < s.size() && s[i + 1] == close) {
                        text += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += s[i++];
            }
            tokens.push_back({Kind::Quoted, std::move(text)});
        } else if (c == '\'') {
            ++i;
            for (;;) {
                if (i >= s.size()) return unexpected(std::string("unterminated SQL string"));
                if (s[i] == '\'') {
                    if (i + 1 < s.size() && s[i + 1] == '\'') {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            // The empty token still holds its place, and a comma or parenthesis inside the string
            // cannot split a column: `DEFAULT 'x, y'` stays in one entry.
            tokens.push_back({Kind::Literal, {}});
        } else if (c == '(' || c == ')' || c == ',' || c == '.' || c == ';') {
            tokens.push_back({Kind::Punct, std::string(1, c)});
            ++i;
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            const auto end = s.find('\n', i);
            i = end == std::string_view::npos ? s.size() : end + 1;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            const auto end = s.find("*/", i + 2);
            if (end == std::string_view::npos) return unexpected(std::string("unterminated SQL comment"));
            i = end + 2;
        } else {
            // Every character that ends_word accepts has a branch above, so this run is at least
            // one character long. A character added there without a branch here would push empty
            // tokens for ever.
            const std::size_t start = i;
            while (i < s.size() && !ends_word(s[i])) ++i;
            tokens.push_back({Kind::Word, std::string(s.substr(start, i - start))});
        }
    }
    return tokens;
}

// True when the declared type is the single word INTEGER, which SQLite requires of a rowid alias.
// A third token has to start a column constraint: `id INTEGER NOT NULL` passes, while `id INTEGER
// UNSIGNED` has a longer type name and fails, as does `id INT`.
bool exact_integer_decl(Entry e) {
    static constexpr std::string_view kFollowers[] = {"NOT",        "NULL",      "CHECK",   "UNIQUE",
                                                      "PRIMARY",    "COLLATE",   "DEFAULT", "GENERATED",
                                                      "CONSTRAINT", "REFERENCES"};
    if (e.size() < 2 || !e[1].word_is("INTEGER")) return false;
    if (e.size() == 2) return true;
    return std::any_of(std::begin(kFollowers), std::end(kFollowers), [&](auto k) { return e[2].word_is(k); });
}

// Looks for PRIMARY KEY outside parentheses, so words within a CHECK or DEFAULT expression do not
// count. `id INTEGER PRIMARY KEY ASC` is an alias; with DESC, SQLite keeps an ordinary column
// beside the rowid, and the result is false.
bool integer_primary_key_alias(Entry e) {
    if (!exact_integer_decl(e) || e.size() < 3) return false;
    int nesting = 0;
    for (std::size_t i = 2; i < e.size(); ++i) {
        if (e[i].punct_is('(')) {
            ++nesting;
        } else if (e[i].punct_is(')')) {
            nesting = std::max(0, nesting - 1);
        } else if (nesting == 0 && e[i].word_is("PRIMARY") && i + 1 < e.size() && e[i + 1].word_is("KEY")) {
            if (i + 2 >= e.size()) return true;
            return !e[i + 2].word_is("DESC") && !e[i + 2].punct_is('(');
        }
    }
    return false;
}

// Only a bare keyword starts a constraint; a column named "check" in quotes stays a column.
bool is_table_constraint(Entry e) {
    static constexpr std::string_view kStarts[] = {"CHECK", "UNIQUE", "PRIMARY", "FOREIGN", "CONSTRAINT"};
    return !e.empty() &&
           std::any_of(std::begin(kStarts), std::end(kStarts), [&](auto k) { return e[0].word_is(k); });
}

// Finds the column of a one-column key. Searching for PRIMARY steps over a leading CONSTRAINT
// name. `PRIMARY KEY (id)` gives id, while `PRIMARY KEY (a, b)` has a comma at offset 4 and gives
// nothing, since a composite key is no rowid alias. DESC is accepted, unlike in the column form,
// because SQLite makes an alias of it here.
std::optional<std::string> table_primary_column(Entry e) {
    const auto it = std::find_if(e.begin(), e.end(), [](const Token& t) { return t.word_is("PRIMARY"); });
    if (it == e.end()) return std::nullopt;
    const auto i = static_cast<std::size_t>(it - e.begin());
    // Null past the end, so a short entry fails the tests below instead of being read out of
    // range.
    auto at = [&](std::size_t k) -> const Token* { return i + k < e.size() ? &e[i + k] : nullptr; };
    if (!at(1) || !at(1)->word_is("KEY") || !at(2) || !at(2)->punct_is('(') || !at(3) || !at(3)->is_name() ||
        !at(4)) {
        return std::nullopt;
    }
    if (at(4)->punct_is(')')) return at(3)->text;
    if ((at(4)->word_is("ASC") || at(4)->word_is("DESC")) && at(5) && at(5)->punct_is(')'))
        return at(3)->text;
    return std::nullopt;
}

}  // namespace

Result<CreateTable> parse_create_table(std::string_view sql) {
    auto tokens = tokenize(sql);
    if (!tokens) return unexpected(tokens.error());
    const std::vector<Token>& t = *tokens;
    if (t.empty() || !t[0].word_is("CREATE")) return unexpected(std::string("malformed CREATE TABLE SQL"));
    std::size_t k = 1;
    if (k < t.size() && (t[k].word_is("TEMP") || t[k].word_is("TEMPORARY"))) ++k;
    if (k < t.size() && t[k].word_is("VIRTUAL"))
        return unexpected(std::string("virtual tables are unsupported"));
    if (k >= t.size() || !t[k].word_is("TABLE")) return unexpected(std::string("malformed CREATE TABLE SQL"));

    // A parenthesis inside a quoted table name is part of a Quoted token and cannot match here.
    const auto open = std::find_if(t.begin(), t.end(), [](const Token& x) { return x.punct_is('('); });
    if (open == t.end()) return unexpected(std::string("CREATE TABLE has no column list"));
    const auto first = static_cast<std::size_t>(open - t.begin()) + 1;
    std::size_t close = first;
    for (int depth = 1; close < t.size(); ++close) {
        if (t[close].punct_is('(')) ++depth;
        if (t[close].punct_is(')') && --depth == 0) break;
    }
    if (close >= t.size()) return unexpected(std::string("unterminated CREATE TABLE column list"));
    // Such a table is stored by its primary key and has no rowid. Starting after the list keeps
    // words inside it from matching.
    for (std::size_t j = close + 1; j + 1 < t.size(); ++j) {
        if (t[j].word_is("WITHOUT") && t[j + 1].word_is("ROWID")) {
            return unexpected(std::string("WITHOUT ROWID tables are unsupported"));
        }
    }

    std::vector<Entry> entries;
    std::size_t start = first;
    // Splits at commas outside nested parentheses, with `close` as the last separator: `a INT, b
    // DECIMAL(10,2)` gives two entries. The unsigned depth cannot drop below zero, because the
    // first unmatched closing parenthesis is at `close`, where the first branch is taken.
    for (std::size_t j = first, depth = 0; j <= close; ++j) {
        if (j == close || (depth == 0 && t[j].punct_is(','))) {
            if (j == start) return unexpected(std::string("empty CREATE TABLE column definition"));
            // Entries are views into the token vector, which must outlive them. None is empty
            // after the test above, so the loop below may read e[0].
            entries.emplace_back(t.data() + start, j - start);
            start = j + 1;
        } else if (t[j].punct_is('(')) {
            ++depth;
        } else if (t[j].punct_is(')')) {
            --depth;
        }
    }

    CreateTable out;
    std::unordered_set<std::string> names;
    std::unordered_set<std::string> integer_columns;
    std::optional<std::string> table_primary;
    for (const Entry e : entries) {
        if (is_table_constraint(e)) {
            if (!table_primary) table_primary = table_primary_column(e);
            continue;
        }
        if (!e[0].is_name()) return unexpected(std::string("column name is not an identifier"));
        if (!names.insert(e[0].text).second) return unexpected(std::string("duplicate SQLite column name"));
        if (exact_integer_decl(e)) integer_columns.insert(base::to_ascii_lower(e[0].text));
        // Taken before the push, so it is the index this column is about to get.
        if (integer_primary_key_alias(e)) out.alias = out.columns.size();
        out.columns.push_back(e[0].text);
    }
    if (out.columns.empty()) return unexpected(std::string("CREATE TABLE has no columns"));
    // The constraint may name a column in another case, hence the folded lookup. The search below
    // finds a match, as integer_columns holds only names that were also pushed to out.columns.
    if (!out.alias && table_primary && integer_columns.contains(base::to_ascii_lower(*table_primary))) {
        const auto it = std::find_if(out.columns.begin(), out.columns.end(), [&](const std::string& c) {
            return base::eq_ignore_ascii_case(c, *table_primary);
        });
        out.alias = static_cast<std::size_t>(it - out.columns.begin());
    }
    return out;
}

// Fills tables_ and rowid_aliases_ from the b-tree rooted at page 1. A row with a bad type or name
// fails the whole read, but a table whose SQL cannot be parsed, or that has too many columns, is
// left out and the others stay readable.
Result<void> Database::parse_schema() {
    constexpr std::uint32_t kSchemaRoot = 1;
    constexpr std::size_t kType = 0, kName = 1, kRoot = 3, kSql = 4, kSchemaColumns = 5;
    WalkState walk;
    // Page numbers start at 1, so the flags need one slot more than there are pages.
    walk.visited.assign(std::size_t{page_count_} + 1, false);
    if (auto r = visit_table(kSchemaRoot, kSchemaColumns, std::nullopt, 0, walk); !r) return r;
    std::unordered_set<std::uint32_t> roots;
    for (const Record& row : walk.records) {
        const auto* type = std::get_if<std::string>(&row[kType]);
        if (!type) return unexpected(std::string("sqlite_schema row has invalid type"));
        const auto* name = std::get_if<std::string>(&row[kName]);
        if (!name) return unexpected(std::string("sqlite_schema row has invalid name"));
        if (!base::is_utf8(*name)) return unexpected(std::string("invalid UTF-8 SQLite text"));
        const auto* root = std::get_if<std::int64_t>(&row[kRoot]);
        // Passes over indexes, triggers and views, and also virtual tables, which have no root
        // page of their own.
        if (!base::eq_ignore_ascii_case(*type, "table") || !root || *root <= 0) continue;
        if (*root > std::numeric_limits<std::uint32_t>::max()) {
            return unexpected(std::string("sqlite_schema root page is invalid"));
        }
        const auto* sql = std::get_if<std::string>(&row[kSql]);
        if (!sql) continue;
        if (!base::is_utf8(*sql)) return unexpected(std::string("invalid UTF-8 SQLite text"));
        auto parsed = parse_create_table(*sql);
        if (!parsed || parsed->columns.size() > kMaxColumns) continue;
        const auto root_page = static_cast<std::uint32_t>(*root);
        // The first table to claim a root page keeps it, as the aliases are keyed by root. A table
        // skipped above has not claimed its page.
        if (!roots.insert(root_page).second) continue;
        if (parsed->alias) rowid_aliases_[root_page] = *parsed->alias;
        tables_.push_back({*name, std::move(parsed->columns), root_page});
    }
    return {};
}

}  // namespace vm::formats::lightroom_sqlite
