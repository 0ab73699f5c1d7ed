/*
 * Runs downloads against scripted local servers and checks the result, the requests that the
 * server recorded, and what lies in the folder under the final and the .part name. A .part file
 * put there before the call, or left by a cut body, decides whether the next request carries a
 * Range header. Handlers choose their answer by request index or target, and the logged warnings
 * show which failures led to a retry. Expected addresses are built from the server's port.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fetch/download.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download_support.hpp"

namespace {

using namespace std::chrono_literals;
using vm::fetch::DownloadError;
using vm::fetch::FileSpec;
namespace t = vm::fetch::test;

using Download = t::DownloadFixture;

// The Content-Range values and messages written out below depend on these two sizes: a resume at
// 1000 of 5000 bytes covers bytes 1000-4999. Changing either constant means changing those strings
// too.
constexpr std::size_t kFileBytes = 5000;
constexpr std::size_t kPartBytes = 1000;

// Built once, on first use. The servers, the partial files and the pinned digest share these
// bytes, so a correct resume ends with a matching digest.
const std::string& file_body() {
    static const std::string body = t::pattern(kFileBytes, 3);
    return body;
}

// Known size, digest and upper limit all agree with file_body(), so a failure with this file comes
// from what the server sends or from what already lies in the folder.
FileSpec pinned(const std::string& name = "model.bin") {
    return {kFileBytes, name, t::sha256_hex(file_body()), kFileBytes};
}

// A dash stands for a request without a Range header, which lets the tests compare both cases as
// plain strings.
std::string range_of(const t::RecordedRequest& request) {
    return request.header("range").value_or("-");
}

// Every row starts from the same 1000 bytes and so expects the same request, "bytes=1000-"; only
// the answer differs. A usable answer completes the file, and a refused one must leave the partial
// file as it was.
TEST_F(Download, ResumesAPartialFile) {
    struct Row {
        const char* name;
        std::string content_range;  // of the 206 answer; empty: the server answers 200 with the whole file
        const char* outcome;        // "" for success
    };
    // The 206 rows all send these 4000 bytes, even where the header claims another range, so the
    // header alone decides the outcome.
    const std::string tail = file_body().substr(kPartBytes);
    const Row rows[] = {
        {"206 right", "bytes 1000-4999/5000", ""},
        {"206 total unknown", "bytes 1000-4999/*", ""},
        {"200 ignores the range", "", ""},
        {"206 wrong start", "bytes 0-4999/5000", "the server resumed at the wrong place (bytes 0-4999/5000)"},
        {"206 wrong total", "bytes 1000-4999/6000",
         "the server resumed at the wrong place (bytes 1000-4999/6000)"},
        {"206 unreadable", "items 1-2/3", "bad Content-Range `items 1-2/3`"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The file completed by an earlier row would count as present and no request would follow.
        // The partial file is written anew as well, because a successful row uses it up.
        std::filesystem::remove(dir() / "model.bin");
        t::write_file(part("model.bin"), file_body().substr(0, kPartBytes));
        t::ScriptedServer server([&](t::Exchange& ex) {
            if (row.content_range.empty()) {
                // The whole file comes although a range was asked for, so the 1000 bytes on disk
                // must be replaced. Appending would give 6000 bytes and a wrong digest.
                ex.send(t::response_text(200, {}, file_body()));
            } else {
                ex.send(t::response_text(206, {{"Content-Range", row.content_range}}, tail));
            }
        });
        const auto result = fetch_url(pinned(), server.url("/model.bin"));
        const auto requests = server.requests();
        ASSERT_GE(requests.size(), 1u);
        EXPECT_EQ(range_of(requests[0]), "bytes=1000-");
        if (*row.outcome == 0) {
            ASSERT_TRUE(result.has_value()) << result.error().display();
            EXPECT_EQ(t::read_file(dir() / "model.bin"), file_body());
            EXPECT_FALSE(std::filesystem::exists(part("model.bin")));
        } else {
            ASSERT_FALSE(result.has_value());
            const std::string entry =
                fmt::format("http://127.0.0.1:{}/model.bin: {}", server.port(), row.outcome);
            // One entry although three attempts are allowed: a bad range answer is not tried again
            // at the same address.
            EXPECT_EQ(result.error().errors, std::vector<std::string>{entry});
            EXPECT_FALSE(std::filesystem::exists(dir() / "model.bin"));
            // Still 1000 bytes: nothing of the refused body was appended, so a later call can
            // resume from here.
            EXPECT_EQ(std::filesystem::file_size(part("model.bin")), kPartBytes);
        }
    }
}

// A 416 answer means that the partial file is of no use. It is dropped, and the next attempt asks
// for the whole file; had it been kept, the second request would carry "bytes=1000-" again.
TEST_F(Download, RangeNotSatisfiableStartsOver) {
    t::write_file(part("model.bin"), std::string(kPartBytes, 'x'));
    t::ScriptedServer server([](t::Exchange& ex) {
        if (ex.index() == 0) {
            ex.send(t::response_text(416, {}, ""));
        } else {
            t::serve_body(ex, file_body());
        }
    });
    const auto result = fetch_url(pinned(), server.url("/model.bin"));
    ASSERT_TRUE(result.has_value()) << result.error().display();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(range_of(requests[0]), "bytes=1000-");
    EXPECT_EQ(range_of(requests[1]), "-");
    EXPECT_EQ(t::read_file(dir() / "model.bin"), file_body());
    EXPECT_EQ(warnings(),
              std::vector<std::string>{fmt::format(
                  "velmora_fetch | download of http://127.0.0.1:{}/model.bin: the partial download "
                  "didn't match; starting over (retrying)",
                  server.port())});
}

// A partial file that already has the known size leaves nothing to ask for. It is checked against
// the digest on disk and takes the final name without any request.
TEST_F(Download, CompletePartialFileNeedsNoRequest) {
    t::ScriptedServer server([](t::Exchange& ex) { t::serve_body(ex, file_body()); });
    t::write_file(part("model.bin"), file_body());
    ASSERT_TRUE(fetch_url(pinned(), server.url("/model.bin")).has_value());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(t::read_file(dir() / "model.bin"), file_body());

    // The same length with other bytes: deleted, and the retry downloads the file anew.
    std::filesystem::remove(dir() / "model.bin");
    // The length is again 5000 bytes, so only the digest can tell this file from the right one.
    const std::string damaged = t::pattern(kFileBytes, 99);
    t::write_file(part("model.bin"), damaged);
    ASSERT_TRUE(fetch_url(pinned(), server.url("/model.bin")).has_value());
    // The failed check of the partial file logs a retry but sends nothing, so the server sees just
    // the request of the following attempt.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(range_of(server.requests()[0]), "-");
    EXPECT_EQ(t::read_file(dir() / "model.bin"), file_body());
    EXPECT_EQ(warnings(), std::vector<std::string>{
                              fmt::format("velmora_fetch | download of http://127.0.0.1:{}/model.bin: the "
                                          "file is damaged or not the official one (SHA-256 {}) (retrying)",
                                          server.port(), t::sha256_hex(damaged))});
}

// A partial file is resumed only if it can be the beginning of the wanted file. 5001 bytes can't
// begin a file of 5000, and without a known size there is nothing to measure the 10 bytes of
// notes.txt against.
TEST_F(Download, StalePartialFilesAreDeletedBeforeTheRequest) {
    t::ScriptedServer server([](t::Exchange& ex) { t::serve_body(ex, file_body()); });
    // Longer than the known size, and any partial file of a file without a known size.
    t::write_file(part("model.bin"), std::string(kFileBytes + 1, 'x'));
    ASSERT_TRUE(fetch_url(pinned(), server.url("/model.bin")).has_value());
    t::write_file(part("notes.txt"), std::string(10, 'x'));
    ASSERT_TRUE(
        fetch_url({std::nullopt, "notes.txt", std::nullopt, 1 << 20}, server.url("/notes.txt")).has_value());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(range_of(requests[0]), "-");
    EXPECT_EQ(range_of(requests[1]), "-");
    EXPECT_EQ(t::read_file(dir() / "notes.txt"), file_body());
}

TEST_F(Download, APartialFileThatIsNotARegularFileIsDeletedBeforeTheRequest) {
    // A link to a copy of the whole file, a link to its first bytes, a FIFO: each is deleted unread, the
    // link's target is left alone, and the whole file is downloaded anew as a regular file.
    const std::filesystem::path outside = dir().parent_path() / (dir().filename().string() + "-outside");
    // This folder lies beside dir(), not in it, so the test can see whether a link was followed
    // out of the download folder. It has to be removed separately at the end.
    std::filesystem::create_directories(outside);
    t::write_file(outside / "whole.bin", file_body());
    // These are the right first 1000 bytes. If the link were followed, the request would be
    // "bytes=1000-" and the rest would be appended to this file. A followed link to whole.bin
    // would pass the digest check with no request at all.
    t::write_file(outside / "start.bin", file_body().substr(0, kPartBytes));
    t::ScriptedServer server([](t::Exchange& ex) { t::serve_body(ex, file_body()); });
    struct Row {
        const char* name;
        std::optional<std::filesystem::path> link_to;  // none: a FIFO
    };
    for (const Row& row : {Row{"link to the whole file", outside / "whole.bin"},
                           Row{"link to its start", outside / "start.bin"}, Row{"FIFO", std::nullopt}}) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(dir() / "model.bin");
        // One server handles all three rows and its list of requests keeps growing, so each row
        // counts from here.
        const std::size_t before = server.requests().size();
        if (row.link_to) {
            std::filesystem::create_symlink(*row.link_to, part("model.bin"));
        } else {
            // Opening a FIFO for reading normally blocks until someone opens it for writing, so a
            // download that tried to read this one could hang. It has to be recognised by its
            // type.
            ASSERT_EQ(::mkfifo(part("model.bin").c_str(), 0600), 0);
        }
        const auto result = fetch_url(pinned(), server.url("/model.bin"));
        ASSERT_TRUE(result.has_value()) << result.error().display();
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(range_of(requests.back()), "-");
        // symlink_status looks at the entry itself. With status, a link to a regular file would
        // pass this check too.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir() / "model.bin")));
        EXPECT_EQ(t::read_file(dir() / "model.bin"), file_body());
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(part("model.bin"))));
    }
    EXPECT_EQ(t::read_file(outside / "whole.bin"), file_body());
    EXPECT_EQ(t::read_file(outside / "start.bin"), file_body().substr(0, kPartBytes));
    std::filesystem::remove_all(outside);
}

// Without a partial file no range is requested, so a 206 is refused even when it covers the whole
// file, as 0-4999/5000 does here. The single request shows that this failure isn't retried at the
// same address.
TEST_F(Download, UnrequestedPartialContentGoesToTheNextSource) {
    t::ScriptedServer server([](t::Exchange& ex) {
        ex.send(t::response_text(206, {{"Content-Range", "bytes 0-4999/5000"}}, file_body()));
    });
    const auto result = fetch_url(pinned(), server.url("/model.bin"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(
        result.error().display(),
        fmt::format("could not download model.bin: http://127.0.0.1:{}/model.bin: HTTP 206", server.port()));
    EXPECT_EQ(server.requests().size(), 1u);
}

// A chain of `hops` redirects ending in the file.
t::Handler redirect_chain(int hops) {
    // The count is captured by value because the handler runs after this function has returned.
    return [hops](t::Exchange& ex) {
        // The target holds the hop number: "/3" gives 3, and if that is below hops the answer is
        // the relative location "4", which resolves to "/4". The request whose number equals hops
        // gets the file.
        const int hop = std::atoi(ex.request().target.substr(1).c_str());
        if (hop < hops) {
            ex.send(t::response_text(302, {{"Location", std::to_string(hop + 1)}}, ""));
        } else {
            t::serve_body(ex, file_body());
        }
    };
}

TEST_F(Download, Redirects) {
    {
        // Eight redirects are still followed: the requests go from /0 to /8, which makes nine. The
        // first row below adds one more redirect and fails.
        t::ScriptedServer server(redirect_chain(8));
        ASSERT_TRUE(fetch_url(pinned(), server.url("/0")).has_value());
        EXPECT_EQ(server.requests().size(), 9u);
    }
    struct Row {
        t::Handler handler;
        const char* message;
    };
    const Row rows[] = {
        {redirect_chain(9), "too many redirects"},
        {[](t::Exchange& ex) {
             ex.send(t::response_text(301, {{"Location", "ftp://127.0.0.1/x"}}, ""));
         },
         "unusable URL: redirect to an unsupported location `ftp:`"},
        {[](t::Exchange& ex) { ex.send(t::response_text(307, {}, "")); }, "redirect without a location"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        // The successful chain above left a complete file, which would otherwise count as present.
        std::filesystem::remove(dir() / "model.bin");
        t::ScriptedServer server(row.handler);
        const auto result = fetch_url(pinned(), server.url("/0"));
        ASSERT_FALSE(result.has_value());
        // The message names the address the caller passed, /0, even when a later hop is the one
        // that failed.
        EXPECT_EQ(result.error().errors, std::vector<std::string>{fmt::format("http://127.0.0.1:{}/0: {}",
                                                                              server.port(), row.message)});
    }
}

// Puts a token into an environment variable and gives the downloader its name through
// options_.token_env. The value has blanks and a line break around it, while the expected
// Authorization header has none, so these tests cover the trimming as well.
class DownloadToken : public Download {
  protected:
    void SetUp() override {
        Download::SetUp();
        ::setenv(kVariable, "  secret-token \n", 1);
        options_.token_env = kVariable;
    }
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run.
    void TearDown() override {
        ::unsetenv(kVariable);
        Download::TearDown();
    }
    static constexpr const char* kVariable = "VM_FETCH_TEST_TOKEN";
};

TEST_F(DownloadToken, SentOverHttpsToTheFirstHostOnly) {
    const t::ScopedAnchors anchors({t::pki().ca.cert_pem});
    // /a redirects within the host, /b to another name of the same server (its Host header gives the
    // port), /c serves the file.
    t::ScriptedServer tls_server(
        [](t::Exchange& ex) {
            const std::string& target = ex.request().target;
            if (target == "/a") {
                ex.send(t::response_text(302, {{"Location", "/b"}}, ""));
            } else if (target == "/b") {
                // The port is taken from the Host header: one that ends in ":4433" leads to
                // "//localhost:4433/c". A location that begins with two slashes keeps the scheme,
                // so the third request still goes over HTTPS.
                const std::string host = ex.request().header("host").value_or("");
                ex.send(t::response_text(
                    302, {{"Location", "//localhost:" + host.substr(host.find(':') + 1) + "/c"}}, ""));
            } else {
                t::serve_body(ex, file_body());
            }
        },
        &t::pki().leaf);
    {
        const t::ScopedResolver resolver({tls_server.port()});
        ASSERT_TRUE(fetch_url(pinned(), tls_server.url("/a")).has_value());
    }
    const auto requests = tls_server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer secret-token");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer secret-token");
    EXPECT_EQ(requests[2].header("host"), fmt::format("localhost:{}", tls_server.port()));
    // Server and port are the same as before and only the host name has changed. That is enough to
    // withhold the token.
    EXPECT_EQ(requests[2].header("authorization"), std::nullopt);

    // Never over plain HTTP.
    std::filesystem::remove(dir() / "model.bin");
    t::ScriptedServer plain([](t::Exchange& ex) { t::serve_body(ex, file_body()); });
    ASSERT_TRUE(fetch_url(pinned(), plain.url("/f")).has_value());
    EXPECT_EQ(plain.requests().at(0).header("authorization"), std::nullopt);
}

TEST_F(DownloadToken, HttpsToHttpRedirectNeedsAPinnedDigest) {
    const t::ScopedAnchors anchors({t::pki().ca.cert_pem});
    t::ScriptedServer plain([](t::Exchange& ex) { t::serve_body(ex, file_body()); });
    // The handler refers to plain, so plain is declared first and destroyed last.
    t::ScriptedServer tls_server(
        [&](t::Exchange& ex) {
            ex.send(t::response_text(302, {{"Location", plain.url("/f")}}, ""));
        },
        &t::pki().leaf);

    // With neither size nor digest, nothing could show that a body received over plain HTTP is the
    // right one, so the step down from HTTPS is refused.
    FileSpec unpinned{std::nullopt, "vocab.json", std::nullopt, 1 << 20};
    const auto refused = fetch_url(unpinned, tls_server.url("/f"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().errors,
              std::vector<std::string>{fmt::format(
                  "https://127.0.0.1:{}/f: unusable URL: redirect to an unsupported location `http:`",
                  tls_server.port())});
    // The refusal comes before any request reaches the plain server.
    EXPECT_TRUE(plain.requests().empty());

    // With a pinned digest the body is checked, so the redirect is followed, without the token.
    ASSERT_TRUE(fetch_url(pinned(), tls_server.url("/f")).has_value());
    ASSERT_EQ(plain.requests().size(), 1u);
    EXPECT_EQ(plain.requests()[0].header("authorization"), std::nullopt);
    // The last request here belongs to the second download: the token went to the HTTPS host, and
    // the redirect target got none.
    EXPECT_EQ(tls_server.requests().back().header("authorization"), "Bearer secret-token");
}

// Sources are tried in the order given until one delivers the file. A 404 and a refused connection
// each end their source after one attempt, while a 503 uses up all three attempts before the next
// source gets its turn.
TEST_F(Download, SourcesAndAttempts) {
    t::ScriptedServer missing([](t::Exchange& ex) { ex.send(t::response_text(404, {}, "no")); });
    t::ScriptedServer busy([](t::Exchange& ex) { ex.send(t::response_text(503, {}, "busy")); });
    t::ScriptedServer good([](t::Exchange& ex) { t::serve_body(ex, file_body()); });
    const std::uint16_t refused = t::closed_port();
    const std::vector<std::string> sources = {missing.url("/m"), busy.url("/m"),
                                              fmt::format("http://127.0.0.1:{}/m", refused), good.url("/m/")};
    const std::vector<std::string> trimmed = {sources[0], sources[1], sources[2], good.url("/m")};
    const FileSpec files[] = {pinned()};
    const auto result = fetch_all(files, trimmed);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(missing.requests().size(), 1u);
    EXPECT_EQ(busy.requests().size(), 3u);
    // A source is a base address here: the file's name is appended to "/m" after a slash.
    EXPECT_EQ(good.requests().at(0).target, "/m/model.bin");
    const std::string busy_address = busy.url("/m/model.bin");
    // The list is in order of the attempts, and only the 503 lines carry the "(retrying)" mark.
    // The extra parentheses around the vector keep the macro from splitting its arguments at the
    // commas between the braces.
    EXPECT_EQ(
        warnings(),
        (std::vector<std::string>{
            fmt::format("velmora_fetch | download of {}: not found (HTTP 404)", missing.url("/m/model.bin")),
            fmt::format("velmora_fetch | download of {}: server error (HTTP 503) (retrying)", busy_address),
            fmt::format("velmora_fetch | download of {}: server error (HTTP 503) (retrying)", busy_address),
            fmt::format("velmora_fetch | download of {}: server error (HTTP 503) (retrying)", busy_address),
            fmt::format("velmora_fetch | download of http://127.0.0.1:{}/m/model.bin: could not connect: "
                        "127.0.0.1: Connection refused",
                        refused)}));
}

// Files are fetched in list order and the first one that fails at all sources ends the call. Files
// finished before it stay in the folder, and the ones after it are not requested.
TEST_F(Download, FailedFileStopsTheListAndKeepsEarlierFiles) {
    t::ScriptedServer server([](t::Exchange& ex) {
        if (ex.request().target == "/m/first.bin") {
            t::serve_body(ex, file_body());
        } else {
            ex.send(t::response_text(410, {}, ""));
        }
    });
    options_.attempts = 0;  // counts as one
    const FileSpec files[] = {pinned("first.bin"), pinned("second.bin"), pinned("third.bin")};
    const auto result = fetch_all(files, {server.url("/m"), server.url("/n")});
    ASSERT_FALSE(result.has_value());
    // Here the errors name the sources as they were given, without the file name, which stands
    // once at the front. The warnings of a list download name the full address instead.
    EXPECT_EQ(result.error().display(),
              fmt::format("could not download second.bin: http://127.0.0.1:{0}/m: not found (HTTP 410); "
                          "http://127.0.0.1:{0}/n: not found (HTTP 410)",
                          server.port()));
    // One request for first.bin, and one to each of the two sources for second.bin. A zero that
    // counted as zero attempts would give none.
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_TRUE(std::filesystem::exists(dir() / "first.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir() / "third.bin"));

    options_.attempts = 100;  // counts as sixteen
    t::ScriptedServer busy([](t::Exchange& ex) { ex.send(t::response_text(500, {}, "")); });
    const FileSpec one[] = {pinned("x.bin")};
    // Each attempt adds one entry to the errors, and a 500 is retried, so both counts show the
    // upper bound on attempts.
    EXPECT_EQ(fetch_all(one, {busy.url("")}).error().errors.size(), 16u);
    EXPECT_EQ(busy.requests().size(), 16u);
}

// Each row must fail without touching the finished file and without leaving a partial one. Bytes
// that are too many or have the wrong digest can't be continued by a later call, unlike those of a
// cut body.
TEST_F(Download, WrongDigestAndSizes) {
    struct Row {
        const char* name;
        FileSpec file;
        std::function<void(t::Exchange&)> handler;
        const char* message;
    };
    // The length is right, so this body passes every size check and fails at the digest.
    const std::string wrong = t::pattern(kFileBytes, 5);
    // Longer than the limits of the unsized rows, so that it does not count as present.
    const std::string previous = t::pattern(4500, 9);
    std::string over_limit_chunks;
    // 7d0 is 2000 in hexadecimal. The first two chunks reach the limit of 4000 bytes exactly, and
    // the third goes past it.
    for (int i = 0; i < 3; ++i) over_limit_chunks += fmt::format("7d0\r\n{}\r\n", std::string(2000, 'c'));
    over_limit_chunks += "0\r\n\r\n";
    // A null message marks the digest row, whose text holds a computed digest and is put together
    // in the loop.
    const Row rows[] = {
        {"digest", pinned(), [&](t::Exchange& ex) { t::serve_body(ex, wrong); }, nullptr},
        {"declared length above the size", pinned(),
         [](t::Exchange& ex) {
             ex.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", kFileBytes + 10));
             ex.send(t::pattern(kFileBytes + 10));
         },
         "the server's file has the wrong size (5010 bytes)"},
        {"declared length above the limit",
         {std::nullopt, "model.bin", std::nullopt, 4000},
         [](t::Exchange& ex) { t::serve_body(ex, file_body()); },
         "the server's file has the wrong size (5000 bytes)"},
        {"chunked past the limit",
         {std::nullopt, "model.bin", std::nullopt, 4000},
         [&](t::Exchange& ex) {
             // No length is declared with chunked encoding, so the limit can only be applied while
             // the bytes arrive. The same holds for the next row, where the end of the connection
             // ends the body.
             ex.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + over_limit_chunks);
         },
         "the server sent more than the expected 4000 bytes"},
        {"until close past the limit",
         {std::nullopt, "model.bin", std::nullopt, 4000},
         [](t::Exchange& ex) { ex.send("HTTP/1.1 200 OK\r\n\r\n" + file_body()); },
         "the server sent more than the expected 4000 bytes"},
        {"empty",
         {std::nullopt, "model.bin", std::nullopt, 4000},
         [](t::Exchange& ex) { ex.send(t::response_text(200, {}, "")); },
         "the server sent an empty file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A previous complete file under the final name stays untouched by every failure.
        t::write_file(dir() / "model.bin", previous);
        t::ScriptedServer server(row.handler);
        const auto result = fetch_url(row.file, server.url("/f"));
        ASSERT_FALSE(result.has_value());
        const std::string message =
            row.message ? row.message
                        : fmt::format("the file is damaged or not the official one (SHA-256 {})",
                                      t::sha256_hex(wrong));
        // A single entry means no retry: a fresh download with the wrong digest fails at once,
        // whereas a damaged partial file found on disk is deleted and the file downloaded anew.
        EXPECT_EQ(result.error().errors,
                  std::vector<std::string>{fmt::format("http://127.0.0.1:{}/f: {}", server.port(), message)});
        EXPECT_EQ(t::read_file(dir() / "model.bin"), previous);
        EXPECT_FALSE(std::filesystem::exists(part("model.bin")));
    }
}

// The first answer promises 5000 bytes and ends after 2500. Those bytes stay in the partial file,
// and the next attempt within the same call asks for "bytes=2500-".
TEST_F(Download, CutBodyKeepsThePartialFileAndTheRetryResumes) {
    const std::size_t half = kFileBytes / 2;
    t::ScriptedServer server([&](t::Exchange& ex) {
        if (ex.index() == 0) {
            ex.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", kFileBytes));
            ex.send(file_body().substr(0, half));
        } else {
            t::serve_body(ex, file_body());
        }
    });
    std::vector<vm::fetch::Progress> reports;
    // The callback refers to the local vector, so no download may run with this progress_ once
    // reports is gone.
    progress_ = [&](const vm::fetch::Progress& p) { reports.push_back(p); };
    ASSERT_TRUE(fetch_url(pinned(), server.url("/f")).has_value());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(range_of(requests[1]), fmt::format("bytes={}-", half));
    EXPECT_EQ(t::read_file(dir() / "model.bin"), file_body());
    EXPECT_EQ(
        warnings(),
        std::vector<std::string>{fmt::format(
            "velmora_fetch | download of http://127.0.0.1:{}/f: unexpected response: the connection closed "
            "before the end of the file (retrying)",
            server.port())});
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().done, 0u);
    EXPECT_EQ(reports.back().done, kFileBytes);
    // The retry changes neither the total nor the names in the reports. For a single address the
    // source is that full address.
    for (const auto& p : reports) {
        EXPECT_EQ(p.total, kFileBytes);
        EXPECT_EQ(p.file, "model.bin");
        EXPECT_EQ(p.source, fmt::format("http://127.0.0.1:{}/f", server.port()));
    }
}

TEST_F(Download, CancelDuringAStallKeepsThePartialFile) {
    t::ScriptedServer server([&](t::Exchange& ex) {
        ex.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", kFileBytes));
        ex.send(file_body().substr(0, kPartBytes));
        // Keeps the connection open without sending anything, so the client is waiting for data
        // when the flag is set.
        ex.pause(1500ms);
    });
    // Far longer than the test runs, so that the stall limit can't end the wait before the cancel
    // flag does.
    options_.stall_timeout = 10s;
    std::thread setter([&] {
        std::this_thread::sleep_for(300ms);
        cancel_.store(true);
    });
    const auto start = std::chrono::steady_clock::now();
    const auto result = fetch_url(pinned(), server.url("/f"));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The thread is joined before the assertions: a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the program.
    setter.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "the download was cancelled");
    // The flag is set after about 300 ms. The other 250 ms are the time allowed for noticing it,
    // plus slack for a slow machine.
    EXPECT_LT(waited, 300ms + 250ms + t::kTimingSlack);
    EXPECT_EQ(t::read_file(part("model.bin")), file_body().substr(0, kPartBytes));
    EXPECT_FALSE(std::filesystem::exists(dir() / "model.bin"));
}

TEST_F(Download, StalledServerIsRetried) {
    t::ScriptedServer server([&](t::Exchange& ex) {
        if (ex.index() == 0) {
            ex.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", kFileBytes));
            // The header has arrived but no body follows for 800 ms, longer than the stall limit
            // of 300 ms set below. The client gives up on this connection and its second attempt
            // gets the file.
            ex.pause(800ms);
        } else {
            t::serve_body(ex, file_body());
        }
    });
    options_.stall_timeout = 300ms;
    ASSERT_TRUE(fetch_url(pinned(), server.url("/f")).has_value());
    EXPECT_EQ(warnings(),
              std::vector<std::string>{fmt::format(
                  "velmora_fetch | download of http://127.0.0.1:{}/f: the server stopped sending data "
                  "(retrying)",
                  server.port())});
}

}  // namespace

namespace {

// Progress covers the whole list, not one file. The present file counts as done from the first
// report: 3000 of 3000 + 5000 = 8000 bytes. The 33 bytes of notes.txt join the total only later,
// because its size isn't known in advance, and the last report reads 8033 of 8033.
TEST_F(Download, ProgressCountsTheWholeRequest) {
    const std::string present = t::pattern(3000, 4);
    const std::string notes = "a small text file of unknown size";
    t::write_file(dir() / "present.bin", present);
    t::ScriptedServer server([&](t::Exchange& ex) {
        // Both branches become a string_view; the bytes behind them live in notes and in the
        // static body, so the view stays valid while they are sent.
        t::serve_body(ex, ex.request().target == "/m/notes.txt" ? std::string_view(notes) : file_body());
    });
    const FileSpec files[] = {{present.size(), "present.bin", t::sha256_hex(present), present.size()},
                              pinned(),
                              {std::nullopt, "notes.txt", std::nullopt, 1 << 20}};
    std::vector<vm::fetch::Progress> reports;
    progress_ = [&](const vm::fetch::Progress& p) { reports.push_back(p); };
    ASSERT_TRUE(fetch_all(files, {server.url("/m")}).has_value());
    ASSERT_GE(reports.size(), 4u);
    const std::uint64_t known = present.size() + kFileBytes;
    EXPECT_EQ(reports.front().file, "model.bin");
    EXPECT_EQ(reports.front().done, present.size());
    EXPECT_EQ(reports.front().total, known);
    EXPECT_EQ(reports.front().source, server.url("/m"));
    // Searching from the back finds the last report on model.bin, made before notes.txt adds to
    // the total.
    const auto& last_model = *std::find_if(
        reports.rbegin(), reports.rend(), [](const vm::fetch::Progress& p) { return p.file == "model.bin"; });
    EXPECT_EQ(last_model.done, known);
    EXPECT_EQ(reports.back().file, "notes.txt");
    EXPECT_EQ(reports.back().done, known + notes.size());
    EXPECT_EQ(reports.back().total, known + notes.size());
    // present.bin matches its digest, so only the other two files are requested.
    EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
