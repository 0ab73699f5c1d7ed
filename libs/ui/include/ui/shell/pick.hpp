#pragma once
// File-dialog requests: a command that needs a file, files, a folder or a save location hands a request
// to the host's background file-dialog service and returns at once; the answer, collected once per
// frame, runs the same command again with the chosen path added to the parameters it was first given.
// A command given its answer parameter opens no dialog.

#include <base/channel.hpp>
#include <base/expected.hpp>
#include <cstdint>
#include <functional>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vm::ui::shell {

class VelmoraApp;

enum class PickKind : std::uint8_t { Files, File, Folder, Save };

struct PickRequest {
    std::optional<std::string> title;  // already translated
    std::optional<std::pair<std::string, std::vector<std::string>>>
        filter;  // name, extensions without the point
    std::optional<std::string> default_name;
    PickKind kind = PickKind::File;

    static PickRequest file(std::string title, std::string filter_name, std::vector<std::string> extensions);
    static PickRequest folder(std::string title);
};

// The background service: starts the dialog on a "file-dialog" thread of its own and returns the end
// that receives the chosen paths (an empty list when cancelled), or the error text.
using FileDialog =
    std::function<base::expected<base::Receiver<std::vector<std::string>>, std::string>(PickRequest)>;

namespace pick {
class Opening;
}

// The host's file-dialog service as the window holds it: the host sets it; only `pick::ask` and
// `pick::ask_for_field` open it, so that every chooser the window opens is one the window waits on and
// is modal to. Anyone may ask whether there is one.
class FileDialogService {
  public:
    FileDialogService() = default;
    template <class F>
    requires std::is_constructible_v<FileDialog, F> FileDialogService(F open)
        : open_(std::move(open)) {}  // NOLINT(google-explicit-constructor)
    explicit operator bool() const { return static_cast<bool>(open_); }

  private:
    friend class pick::Opening;
    FileDialog open_;
};

namespace pick {

// What the second run's parameters and result are handed to, after the command ran with the answer (the
// sidebar shows its own toasts this way); a failure of the second run is shown as an error toast either way.
using Then = std::function<void(VelmoraApp&, const json::Value& params, const json::Value& result)>;

// What takes a chooser's answer on the frame it arrives: the chosen paths, never none (a cancelled
// chooser hands nothing on).
using Receive = std::function<void(VelmoraApp&, std::vector<std::string> paths)>;

// A request handed to the service, waiting for its answer: `command` names what asked (the command run
// again with the answer, or a dialog's field), as `ui.inspect` lists it; `params` are the command's
// first parameters (null for a field).
struct Pending {
    base::Receiver<std::vector<std::string>> answers;
    std::string command;
    json::Value params;
    Receive receive;
};

struct Waiting {};
struct NoAnswer {};
struct Answered {
    std::vector<std::string> paths;
};
using AskOutcome = std::variant<Waiting, NoAnswer, Answered>;

// Asks for `request` on behalf of `command` (run again with `params` and the answer under `field`). While
// the same command waits for a dialog, a second ask opens nothing. Without a background service the
// `fixed` picker (if any) asks on the calling thread.
AskOutcome ask(VelmoraApp& app, std::string_view command, const json::Value& params, std::string_view field,
               PickRequest request,
               const std::function<std::optional<std::vector<std::string>>()>& fixed = {}, Then then = {});

// Asks for `request` on behalf of a dialog's own field, named `name` (a "Choose…" button beside it):
// `receive` takes the answer, and the dialog stays as it is until then. While `name` waits a second ask
// opens nothing. Without the service, or when it fails (shown as an error toast), nothing waits.
void ask_for_field(VelmoraApp& app, std::string_view name, PickRequest request, Receive receive);

// Whether the host has a file-dialog service (a control that asks is drawn or enabled only then), and
// whether the chooser asked for under `name` is open.
bool available(const VelmoraApp& app);
bool waiting(const VelmoraApp& app, std::string_view name);

// Collects the answers that arrived and runs their commands again; a cancelled dialog runs nothing.
// A chosen path whose name was not valid UTF-8 (the service replaced bytes, so the text names another
// file) is refused with a toast. Asks for a repaint after 250 ms while requests wait.
void poll(VelmoraApp& app);

// While a chooser a command waits on is open the window is modal to it, as to a dialog: `withhold_keys`
// (before the frame is built) takes this frame's keys and typed text from the toolkit and gives none to
// the shortcuts; `cover` (after every other layer) draws the dimming layer in front of everything, which
// takes the clicks, drags and wheel, and raises the chooser when it is clicked. Both do nothing while no
// chooser is open.
bool chooser_open(const VelmoraApp& app);
void withhold_keys(VelmoraApp& app);
void cover(VelmoraApp& app);

// The parameters of the second run: `params` (an empty object unless it is one) with `field` set to the
// answer: an array of all paths for Files, else the first path (an empty text when there is none).
json::Value with_answer(const json::Value& params, std::string_view field, PickKind kind,
                        const std::vector<std::string>& paths);

// Whether a chosen path can be used as it is: false when it holds the replacement character and
// nothing exists under that name.
bool usable_path(const std::string& path);

}  // namespace pick
}  // namespace vm::ui::shell
