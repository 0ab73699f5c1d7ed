/*
 * Checks two pure translations without a network: the text of a content range into a first byte
 * and an optional total, and an HTTP error into a failure kind with a user message. Both tests
 * loop over a table, so a new case is one more row.
 */
#include <gtest/gtest.h>

#include <fetch/fetch_file.hpp>
#include <optional>
#include <string>

namespace {

using vm::fetch::ContentRange;
using vm::fetch::FetchFailure;
using vm::fetch::HttpError;
using vm::fetch::parse_content_range;

TEST(ContentRangeValues, Table) {
    struct Row {
        const char* value;
        // Nullopt here means the value is refused; a ContentRange whose second field is nullopt
        // means it was accepted with `*` as the total.
        std::optional<ContentRange> expected;
    };
    // The last byte is checked but not kept: 100-199/200 gives {100, 200}, while 100-99 is refused
    // for running backwards. UINT64_MAX is still a valid total, and one more than that is refused
    // even as a last byte.
    const Row rows[] = {
        {"bytes 100-199/200", ContentRange{100, 200}},
        {"bytes 100-199/*", ContentRange{100, std::nullopt}},
        {"  bytes   +100 - 199 /  200 ", ContentRange{100, 200}},
        {"bytes 0-0/18446744073709551615", ContentRange{0, UINT64_MAX}},
        {"bytes=100-199/200", std::nullopt},
        {"bytes 100-99/200", std::nullopt},
        {"bytes 100/200", std::nullopt},
        {"bytes 100-199", std::nullopt},
        {"items 1-2/3", std::nullopt},
        {"Bytes 1-2/3", std::nullopt},
        {"bytes -2/3", std::nullopt},
        {"bytes +-2/3", std::nullopt},
        {"bytes 1-2/x", std::nullopt},
        {"bytes 1-2/", std::nullopt},
        {"bytes 1-18446744073709551616/*", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(parse_content_range(row.value), row.expected);
    }
}

TEST(HttpFailures, ClassesAndMessages) {
    using K = HttpError::Kind;
    using F = FetchFailure::Kind;
    struct Row {
        HttpError error;
        F kind;
        const char* message;
    };
    // The kind follows how far the request got: a URL, connect or TLS failure moves to the next
    // source, while a failure during the exchange is retried. Io and Cancelled messages carry no
    // prefix.
    const Row rows[] = {
        {{K::BadUrl, "bad port"}, F::NextSource, "unusable URL: bad port"},
        {{K::Connect, "h: no address"}, F::NextSource, "could not connect: h: no address"},
        {{K::Tls, "x"}, F::NextSource, "secure connection failed: x"},
        {{K::Stalled, ""}, F::Retry, "the server stopped sending data"},
        {{K::Protocol, "too many trailers"}, F::Retry, "unexpected response: too many trailers"},
        {{K::Io, "Connection reset by peer"}, F::Retry, "Connection reset by peer"},
        {{K::Cancelled, ""}, F::Cancelled, ""},
    };
    for (const Row& row : rows) {
        const FetchFailure failure = vm::fetch::http_fail(row.error);
        EXPECT_EQ(failure.kind, row.kind) << row.message;
        EXPECT_EQ(failure.message, row.message);
    }
}

}  // namespace
