// The segmentation model's dialog body in frames of the whole application: the by-hand state when no
// download source is configured, its folder button, the parked action resumed once installed, and the end
// of a download from a loopback source that refuses or never answers, reported once the dialog is closed.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <engine/render/demo.hpp>
#include <engine/segment/requests.hpp>
#include <engine/segment/segmenter.hpp>
#include <engine/session/session.hpp>
#include <engine/testing/area_states.hpp>
#include <filesystem>
#include <fstream>
#include <thread>
#include <ui/dialogs/frame/dialogs.hpp>
#include <ui/dialogs/segment_model/segment_model.hpp>
#include <ui/panels/masking/masking.hpp>

#include "app_frames.hpp"

namespace vm::ui::dialogs::segment_model {
namespace {

// Runs the dialog that offers the segmentation model inside the whole application, with real files
// and sockets. SamFrames points the segmenter at a private folder where the model is missing, so
// starting an object or a description parks that action in the offer. Confirming the offer either
// resumes the parked action, when the model's files are there, or starts a download from the
// configured source. The application then watches the download from its frames, so a test has to
// keep drawing frames until the watch is cleared.
std::unique_ptr<engine::Session> sam_session() {
    auto s = std::make_unique<engine::Session>();
    engine::demo::load(*s);
    return s;
}

struct SamFrames : testing::AppFrames {
    // The process id keeps test programs running side by side apart. Tests within one program
    // share the path, so the constructor and the destructor both clear it.
    std::filesystem::path root =
        std::filesystem::path(::testing::TempDir()) / fmt::format("sam-dialog-{}", ::getpid());
    std::filesystem::path folder = root / "models" / "sam3";
    std::vector<std::string> revealed;
    SamFrames() : AppFrames(sam_session()) {
        std::filesystem::remove_all(root);
        // The folder is named but not created, which is what makes the model count as missing.
        engine::testing::segmenter(s()).dir = folder;
        shell::HostServices services;
        // Records the path in place of showing it on the desktop; the empty optional means that
        // there was no error.
        services.reveal = [this](const std::string& path) -> std::optional<std::string> {
            revealed.push_back(path);
            return std::nullopt;
        };
        app.set_services(std::move(services));
    }
    ~SamFrames() { std::filesystem::remove_all(root); }
};

TEST(SamDialog, WithoutASourceTheOfferIsByHandAndItsFolderButtonMakesTheFolder) {
    SamFrames f;
    ASSERT_TRUE(engine::segment::facade(f.s()).mirrors().empty()) << "no download source in tests";
    // An object start with the model missing parks the action in the offer.
    panels::masking::start_object(f.app, "new");
    ASSERT_NE(f.dialog(), nullptr);
    const auto* offer = f.dialog()->get_if<SamDownload>();
    ASSERT_NE(offer, nullptr);
    // The offer keeps both the kind of action and the mode passed to it, which is what it needs to
    // start the action again later.
    EXPECT_EQ(offer->pending, (std::optional<std::pair<std::string, std::string>>{{"object", "new"}}));
    EXPECT_TRUE(dialogs::segment_model::sam_by_hand(f.s()));
    EXPECT_EQ(title(*f.dialog(), true), "Install the SAM 3 Model");
    f.frames(2);
    EXPECT_TRUE(f.rect("link:samHelp"));
    // Drawing the offer has not touched the disk; the folder appears only when its button is
    // clicked.
    EXPECT_FALSE(std::filesystem::exists(f.folder));
    f.click("button:samFolder");
    EXPECT_TRUE(std::filesystem::is_directory(f.folder));
    // The button makes the folder first and then asks the host to show it, once.
    EXPECT_EQ(f.revealed, std::vector<std::string>{f.folder.string()});
}

TEST(SamDialog, AParkedDescribeResumesOnlyByOpeningTheField) {
    SamFrames f;
    panels::masking::start_describe(f.app, "subtract");
    ASSERT_NE(f.dialog(), nullptr);
    EXPECT_FALSE(f.app.state().describe_prompt) << "nothing opens before the model is there";
    // The model's files put in by hand: the offer's confirmation resumes the parked action.
    std::filesystem::create_directories(f.folder);
    // One byte in each file is enough for this confirmation to succeed; the model is not run here.
    for (const auto name : engine::segment::kModelFiles) std::ofstream(f.folder / name) << "x";
    const auto resumed = f.app.confirm_dialog();
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_EQ(f.dialog(), nullptr);
    ASSERT_TRUE(f.app.state().describe_prompt);
    // The mode given before the model was there has come through the parked action unchanged.
    EXPECT_EQ(f.app.state().describe_prompt->first, "subtract");
}

namespace sam_dialog {

// An upper limit for the wait on a download's end, so that a stuck download fails the test and
// does not hang it.
constexpr auto kDownloadLimit = std::chrono::seconds(60);

// A loopback TCP socket bound to a free port; listening (connections wait, never answered) or closed at
// once (connections are refused).
struct LoopbackPort {
    // A value of -1 means that there is no socket to close.
    int fd = -1;
    std::uint16_t port = 0;
    explicit LoopbackPort(bool listening) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, so the system picks a free one on bind;
        // getsockname then reads which one it was, in network byte order.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
        port = ntohs(a.sin_port);
        if (listening) {
            // No accept follows: the system completes the connection itself and the client waits
            // for an answer that does not come.
            EXPECT_EQ(::listen(fd, 1), 0);
        } else {
            ::close(fd);
            // Without this the destructor would close the number a second time, when it may
            // already belong to another open file.
            fd = -1;
        }
    }
    ~LoopbackPort() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would make two owners of one descriptor, each closing it.
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;
};

}  // namespace sam_dialog

TEST(SamDialog, TheEndOfADownloadIsAToastOnceTheDialogIsClosed) {
    const struct {
        const char* what;
        bool listening;  // the source takes connections and never answers: the download is cancelled
        bool keep_open;
        std::string want;  // the toast's start; empty: no toast
    } cases[] = {
        {"refused, closed", false, false, "The SAM 3 download failed: could not download "},
        {"cancelled, closed", true, false, "SAM 3 download stopped: it resumes where it left off next time."},
        {"refused, open", false, true, ""},
    };
    for (const auto& c : cases) {
        SamFrames f;
        sam_dialog::LoopbackPort source(c.listening);
        // The fixture has just removed this folder, and the mirrors file can only be written once
        // it exists.
        std::filesystem::create_directories(f.root);
        auto& seg = engine::testing::segmenter(f.s());
        seg.mirrors_file = f.root / "mirrors.txt";
        // The temporary stream closes at the end of the statement, so the address is on the disk
        // before the offer is opened.
        std::ofstream(*seg.mirrors_file) << "https://127.0.0.1:" << source.port << "\n";
        panels::masking::start_object(f.app, "new");
        ASSERT_NE(f.dialog(), nullptr) << c.what;
        // One configured source is enough to turn the by-hand offer into a question about
        // downloading.
        EXPECT_FALSE(dialogs::segment_model::sam_by_hand(f.s())) << c.what;
        EXPECT_EQ(title(*f.dialog(), false), "Download the SAM 3 Model?") << c.what;
        ASSERT_TRUE(f.app.confirm_dialog()) << c.what;
        ASSERT_NE(f.dialog(), nullptr) << c.what << ": the offer stays open while the model is missing";
        EXPECT_TRUE(f.app.state().samDownloadWatch) << c.what;
        // Whether the offer is open when the download ends decides between a toast and the
        // dialog's own message.
        if (!c.keep_open) f.app.state().dialog.reset();
        if (c.listening) {
            f.frames(2);
            // Checked only for the silent source, as a refused connection may have ended the
            // download already.
            EXPECT_TRUE(seg.download_status().running) << c.what;
            EXPECT_FALSE(f.app.state().toast) << c.what << ": nothing is reported while it runs";
            EXPECT_TRUE(seg.cancel_download());
        }
        const auto until = std::chrono::steady_clock::now() + sam_dialog::kDownloadLimit;
        // The sleep leaves the download time to go on between frames, and the clock is tested so
        // that the loop ends in any case.
        while (f.app.state().samDownloadWatch && std::chrono::steady_clock::now() < until) {
            f.frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_FALSE(f.app.state().samDownloadWatch) << c.what;
        if (c.want.empty()) {
            EXPECT_FALSE(f.app.state().toast) << c.what << ": the open dialog shows the error itself";
            // Proves that the download did fail, so the missing toast is not just a download that
            // went well.
            ASSERT_TRUE(seg.download_status().error) << c.what;
        } else {
            ASSERT_TRUE(f.app.state().toast) << c.what;
            // Only the start is compared, because the rest of a failure's text can differ from run
            // to run.
            EXPECT_TRUE(f.app.state().toast->text.starts_with(c.want))
                << c.what << ": " << f.app.state().toast->text;
        }
    }
}

}  // namespace
}  // namespace vm::ui::dialogs::segment_model
