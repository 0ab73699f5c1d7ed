/*
 * Checks URL parsing and redirect joining through tables of inputs and expected results, plus one
 * test of the length limit. The parse table compares the fields and both text forms of an accepted
 * address, or the full message of a refused one. The join table first parses a base, then resolves
 * a location against it and rebuilds the whole address for comparison. Within a loop a failed
 * ASSERT leaves the test at once, so later rows go unchecked, while a failed EXPECT lets the loop
 * go on.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fetch/url.hpp>
#include <string>

namespace {

using vm::fetch::kMaxUrlBytes;
using vm::fetch::Url;

struct ParseRow {
    std::string text;
    // On success: https, host, port, path, host header, display. On failure: the message.
    bool ok;
    bool https = false;
    // Rows that must fail keep their expected message here, so they still spell out a filler
    // `https` value to reach this position.
    const char* host = "";
    unsigned port = 0;
    const char* path = "";
    // The port appears only when it differs from the scheme's default, so 443 is dropped for https
    // but kept for http. IPv6 hosts regain the brackets that `host` lacks.
    const char* host_header = "";
    // Leaves out the query and the fragment.
    const char* display = "";
};

TEST(UrlParse, Table) {
    const ParseRow rows[] = {
        {"https://example.org", true, true, "example.org", 443, "/", "example.org", "https://example.org/"},
        {"http://example.org?q=1", true, false, "example.org", 80, "/?q=1", "example.org",
         "http://example.org/"},
        {"  https://Mirror.Example.ORG:443/a/b?x#frag \n", true, true, "mirror.example.org", 443, "/a/b?x",
         "mirror.example.org", "https://mirror.example.org/a/b"},
        {"http://example.org:443/m", true, false, "example.org", 443, "/m", "example.org:443",
         "http://example.org:443/m"},
        {"https://[::1]:8443/models/x.bin", true, true, "::1", 8443, "/models/x.bin", "[::1]:8443",
         "https://[::1]:8443/models/x.bin"},
        {"https://[::1]", true, true, "::1", 443, "/", "[::1]", "https://[::1]/"},
        {"http://127.0.0.1:+8080/", true, false, "127.0.0.1", 8080, "/", "127.0.0.1:8080",
         "http://127.0.0.1:8080/"},
        {"https://host#frag@evil/x", true, true, "host", 443, "/", "host", "https://host/"},
        {"https://h/ü?ä", true, true, "h", 443, "/ü?ä", "h", "https://h/ü"},
        {"https://h/a/../b/./c", true, true, "h", 443, "/a/../b/./c", "h", "https://h/a/../b/./c"},
        {"https://under_score.x", true, true, "under_score.x", 443, "/", "under_score.x",
         "https://under_score.x/"},
        {"ftp://example.org/", false, false, "only http:// and https:// are supported"},
        {"HTTPS://example.org/", false, false, "only http:// and https:// are supported"},
        {"https://exa mple.org/", false, false, "contains spaces or control characters"},
        {"https://example.org/\x7f", false, false, "contains spaces or control characters"},
        {"https://example.org/a\xc2\x85"
         "b",
         false, false, "contains spaces or control characters"},
        {"https://user@example.org/", false, false, "user names and passwords in URLs are not supported"},
        {"https://user:p@ss@example.org/", false, false,
         "user names and passwords in URLs are not supported"},
        {"https://[::1/", false, false, "unterminated IPv6 address"},
        {"https://[::1]:", false, false, "bad port"},
        {"https://example.org:0/", false, false, "bad port"},
        {"https://example.org:65536/", false, false, "bad port"},
        {"https://example.org:http/", false, false, "bad port"},
        {"https://example.org:/", false, false, "bad port"},
        {"https://example.org:+/", false, false, "bad port"},
        {"https://example.org:-1/", false, false, "bad port"},
        {"https://", false, false, "bad host name"},
        {"https:///path", false, false, "bad host name"},
        {"https://bücher.example/", false, false, "bad host name"},
        {"https://a!b/", false, false, "bad host name"},
    };
    for (const ParseRow& row : rows) {
        SCOPED_TRACE(row.text);
        const auto url = Url::parse(row.text);
        if (!row.ok) {
            ASSERT_FALSE(url.has_value());
            // display() puts the prefix before the bare message, as in "unusable URL: bad port".
            EXPECT_EQ(url.error().display(), std::string("unusable URL: ") + row.host);
            continue;
        }
        ASSERT_TRUE(url.has_value()) << url.error().display();
        EXPECT_EQ(url->https, row.https);
        EXPECT_EQ(url->host, row.host);
        EXPECT_EQ(url->port, row.port);
        EXPECT_EQ(url->path, row.path);
        EXPECT_EQ(url->host_header(), row.host_header);
        EXPECT_EQ(url->display(), row.display);
    }
}

TEST(UrlParse, LengthIsCountedBeforeTrimming) {
    const std::string base = "https://h/";
    // `base` is 10 bytes long, so the filler brings the total to exactly kMaxUrlBytes, which is
    // still accepted.
    const std::string exact = base + std::string(kMaxUrlBytes - base.size(), 'a');
    EXPECT_TRUE(Url::parse(exact).has_value());
    // Surrounding blanks are otherwise trimmed, yet this one space takes the raw text one byte
    // over the limit.
    const std::string padded = " " + exact;
    ASSERT_FALSE(Url::parse(padded).has_value());
    EXPECT_EQ(Url::parse(padded).error().text, "URL exceeds 16 KiB");
}

TEST(UrlJoin, Table) {
    struct Row {
        const char* base;
        const char* location;
        const char* joined;  // the joined address shown with its query, or the failure message
        bool ok;
    };
    // A relative location replaces everything after the base path's last slash, with the base
    // query cut first: "/a/b/c?q" and "d?e" give "/a/b/d?e", and "/a?x/y" with "m" gives "/m". Dot
    // segments stay as written. A colon marks a scheme only after a non-empty word without a
    // slash, so "/x:y" and ":x" are paths.
    const Row rows[] = {
        {"https://h:8443/a/b/c?q", "/", "https://h:8443/", true},
        {"https://h:8443/a/b/c?q", "", "https://h:8443/a/b/", true},
        {"https://h:8443/a/b/c?q", "d?e", "https://h:8443/a/b/d?e", true},
        {"https://h:8443/a/b/c?q", "?x", "https://h:8443/a/b/?x", true},
        {"https://h:8443/a/b/c?q", "#top", "https://h:8443/a/b/", true},
        {"https://h/", "m.bin", "https://h/m.bin", true},
        {"https://h/one", "m.bin", "https://h/m.bin", true},
        {"https://h/a?x/y", "m", "https://h/m", true},
        {"https://h:8443/a", "//other/x", "https://other/x", true},
        {"https://h:8443/a", "//other:99/x", "https://other:99/x", true},
        {"https://h/a", " http://plain.example/x ", "http://plain.example/x", true},
        {"http://[::1]:81/a/b", "../c", "http://[::1]:81/a/../c", true},
        {"https://h/a", "ftp://h/x", "redirect to an unsupported location `ftp:`", false},
        {"https://h/a", "HTTPS://h/x", "redirect to an unsupported location `HTTPS:`", false},
        {"https://h/a", "mailto:x", "redirect to an unsupported location `mailto:`", false},
        {"https://h/a", "a b:c", "contains spaces or control characters", false},
        {"https://h/a", "/x:y", "https://h/x:y", true},
        {"https://h/a", ":x", "https://h/:x", true},
        {"https://h/a", "//u@h/x", "user names and passwords in URLs are not supported", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.base) + " + " + row.location);
        const auto base = Url::parse(row.base);
        ASSERT_TRUE(base.has_value());
        const auto joined = base->join(row.location);
        if (!row.ok) {
            ASSERT_FALSE(joined.has_value());
            EXPECT_EQ(joined.error().text, row.joined);
            continue;
        }
        ASSERT_TRUE(joined.has_value()) << joined.error().display();
        // Built from `path` because display() would lose the query that rows such as "d?e" check.
        EXPECT_EQ(
            fmt::format("{}://{}{}", joined->https ? "https" : "http", joined->host_header(), joined->path),
            row.joined);
    }
}

}  // namespace
