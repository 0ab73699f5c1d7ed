// The Export dialog on frames without a window: the rows each format shows and the bit depth a format
// switch leaves, the size modes' conversions, Full size, the limit and size in the parameters, the
// Start number row, presets applied and saved, the watermark rows and defaults, the folder chooser
// answering on a later frame, and a refused export keeping the dialog.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <engine/export/presets.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <stdexcept>
#include <ui/dialogs/export/export.hpp>
#include <ui/dialogs/export/export_watermark.hpp>
#include <ui/dialogs/frame/dialogs.hpp>
#include <ui/dialogs/long_ops.hpp>

#include "app_frames.hpp"

namespace vm::ui::dialogs::exports {
namespace {

namespace fs = std::filesystem;
namespace exports = engine::exports;
using formats::exports::ExportFormat;
using formats::exports::ResizeMode;

// A stored depth is shown only where the format offers it, otherwise the format's own default
// appears. Avif keeps a stored 10 but turns 16 into 8, and Jpeg, Webp and Dng show none even when
// a depth is stored.
TEST(ExportDialog, DepthShownPerFormat) {
    const struct {
        ExportFormat format;
        std::optional<std::uint8_t> stored;
        std::optional<std::uint8_t> shown;
    } rows[] = {
        {ExportFormat::Png, std::nullopt, 8},   {ExportFormat::Png, 16, 16},
        {ExportFormat::Tiff, std::nullopt, 16}, {ExportFormat::Tiff, 32, 32},
        {ExportFormat::Avif, std::nullopt, 8},  {ExportFormat::Avif, 16, 8},
        {ExportFormat::Avif, 10, 10},           {ExportFormat::Jpeg, 16, std::nullopt},
        {ExportFormat::Webp, 8, std::nullopt},  {ExportFormat::Dng, 16, std::nullopt},
    };
    // The message casts the depth to int because a std::uint8_t would stream as a character; -1
    // stands for no stored depth.
    for (const auto& r : rows)
        EXPECT_EQ(dialogs::exports::shown_depth(r.format, r.stored), r.shown)
            << static_cast<int>(r.format) << " " << (r.stored ? int(*r.stored) : -1);
}

// The value survives a change between the pixel modes (Width 3000 to Height 3000). A change of
// unit replaces it: 12 for Megapixels, 50 for Percent, 2048 for pixels. Choosing the mode already
// set keeps even a value that is not the default, such as 75 percent. A height of 0 is filled in
// on the way to Dimensions, so 3000 by 0 becomes 3000 by 3000, while a height of 1500 stays.
TEST(ExportDialog, ResizeModeChanges) {
    auto resize = [](ResizeMode mode, float value, std::uint32_t height) {
        formats::exports::Resize r;
        r.mode = mode;
        r.value = value;
        r.height = height;
        return r;
    };
    const struct {
        formats::exports::Resize from;
        ResizeMode to;
        float value;
        std::uint32_t height;
    } rows[] = {
        {resize(ResizeMode::LongEdge, 3000, 2048), ResizeMode::Megapixels, 12, 2048},
        {resize(ResizeMode::Megapixels, 12, 2048), ResizeMode::Width, 2048, 2048},
        {resize(ResizeMode::Width, 3000, 2048), ResizeMode::Height, 3000, 2048},
        {resize(ResizeMode::LongEdge, 3000, 0), ResizeMode::Dimensions, 3000, 3000},
        {resize(ResizeMode::LongEdge, 3000, 1500), ResizeMode::Dimensions, 3000, 1500},
        {resize(ResizeMode::Percent, 50, 0), ResizeMode::Dimensions, 2048, 2048},
        {resize(ResizeMode::ShortEdge, 800, 2048), ResizeMode::Percent, 50, 2048},
        {resize(ResizeMode::Percent, 75, 2048), ResizeMode::Percent, 75, 2048},
    };
    for (const auto& r : rows) {
        // The change works in place, so each row is copied first and its starting mode stays
        // readable for the messages.
        formats::exports::Resize got = r.from;
        dialogs::exports::change_resize_mode(got, r.to);
        EXPECT_EQ(got.mode, r.to);
        EXPECT_EQ(got.value, r.value) << static_cast<int>(r.from.mode) << " → " << static_cast<int>(r.to);
        EXPECT_EQ(got.height, r.height) << static_cast<int>(r.from.mode) << " → " << static_cast<int>(r.to);
    }
}

// A count of 0 reads "1 photo", the same as a count of 1; the plural starts above that.
TEST(ExportDialog, HeaderAndParameters) {
    EXPECT_EQ(dialogs::exports::export_header(0), "1 photo");
    EXPECT_EQ(dialogs::exports::export_header(1), "1 photo");
    EXPECT_EQ(dialogs::exports::export_header(5), "5 photos");
    formats::exports::ExportOptions o;
    formats::exports::Resize r;
    r.value = 1000;
    // The parameters are checked by reading them back through JSON text, so the test holds on to
    // what a reader gets and not to the order or spelling of the keys.
    auto text = [&](bool full, std::uint32_t limit) {
        return json::to_string(dialogs::exports::export_dialog_params(o, full, r, limit));
    };
    // Limit 0 sends none, 500 sends 500 KB; Full size sends no size whatever the size settings hold.
    EXPECT_EQ(formats::exports::ExportOptions::from_json(*json::parse(text(false, 0))).limit_kb,
              std::nullopt);
    EXPECT_EQ(formats::exports::ExportOptions::from_json(*json::parse(text(false, 500))).limit_kb, 500u);
    // The whole Resize is compared, so a size field that gets lost or altered between writing and
    // reading fails here.
    EXPECT_EQ(formats::exports::ExportOptions::from_json(*json::parse(text(false, 0))).resize, r);
    EXPECT_EQ(formats::exports::ExportOptions::from_json(*json::parse(text(true, 0))).resize, std::nullopt);
}

TEST(ExportDialog, WatermarkDefaultsAndStyle) {
    const formats::exports::Watermark mark = dialogs::exports::default_watermark();
    EXPECT_EQ(mark.text, "© ");
    EXPECT_EQ(mark.image, "");
    EXPECT_FLOAT_EQ(mark.size, 0.035f);
    EXPECT_FLOAT_EQ(mark.opacity, 0.7f);
    EXPECT_FLOAT_EQ(mark.inset, 0.025f);
    EXPECT_FLOAT_EQ(mark.image_width, 0.2f);
    EXPECT_FALSE(mark.vertical);
    EXPECT_TRUE(mark.shadow);
    EXPECT_EQ(mark.anchor, formats::exports::Anchor::BottomRight);
    // The outer parentheses keep the commas of the type and of the braced list from splitting the
    // macro's arguments.
    EXPECT_EQ(mark.color, (std::array<std::uint8_t, 3>{255, 255, 255}));
    formats::exports::Watermark logo = mark;
    logo.image = "logo.png";
    // The second argument is the style picked in the dialog, if one was. Without an image the pick
    // decides and no pick means text; with an image the mark is graphic even when the pick says
    // otherwise.
    EXPECT_FALSE(dialogs::exports::graphic_style(mark, std::nullopt));
    EXPECT_TRUE(dialogs::exports::graphic_style(mark, true));
    EXPECT_TRUE(dialogs::exports::graphic_style(logo, false));
}

// An application over an empty library in a temporary folder, its Export dialog open.
struct ExportFrames {
    // Members are initialised in this order: the folder has to exist before the library is opened
    // in it for the frames.
    fs::path dir = make_dir();
    testing::AppFrames f{library(dir)};

    static fs::path make_dir() {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string, which
        // afterwards holds the real path.
        std::string pattern = (fs::temp_directory_path() / "vm-export-dialog-XXXXXX").string();
        // These helpers throw because the ASSERT macros work only in functions that return void.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        return pattern;
    }
    // It is static because it runs while the members are still being initialised.
    static std::unique_ptr<engine::Session> library(const fs::path& dir) {
        auto s = std::make_unique<engine::Session>();
        if (!s->open_library(dir / "lib.vmlx")) throw std::runtime_error("open_library");
        return s;
    }
    ExportFrames() {
        // The dialog is opened by its command. Two frames then follow, so that its widgets are
        // laid out before a test looks them up or clicks them.
        EXPECT_TRUE(f.app.run("dialog.export", json::Value::object()));
        f.frames(2);
    }
    ~ExportFrames() {
        std::error_code ec;
        // The error_code overload reports a failed removal through ec, so that failure does not
        // throw out of the destructor.
        fs::remove_all(dir, ec);
    }
    // The open dialog is dereferenced unchecked, so a test that may have closed it asserts
    // f.dialog() first. Call this again after every click and do not hold on to the reference.
    const Export& d() const { return f.dialog()->get<Export>(); }
    bool shows(std::string_view name) const { return f.rect(name).has_value(); }
    // An empty string stands for no toast, which lets tests compare with "" to show that nothing
    // was reported.
    std::string toast() const { return f.app.state().toast ? f.app.state().toast->text : std::string(); }
};

TEST(ExportDialog, RowsAndDepthOfEachFormat) {
    ExportFrames x;
    ASSERT_NE(x.f.dialog(), nullptr);
    EXPECT_EQ(x.d().options.format, ExportFormat::Jpeg);
    // The widgets whose presence tells the format table's columns apart.
    const char* names[] = {"button:exportBitDepth-0",
                           "button:exportColorSpace-0",
                           "slider:export.quality",
                           "slider:export.limitKb",
                           "check:exportFullSize",
                           "check:exportWatermark",
                           "button:exportMetadata-0",
                           "button:exportTiffCompression-0",
                           "button:exportDngCompression-0",
                           "field:exportNaming",
                           "field:exportFolder",
                           "button:exportConflict-0"};
    // Each digit answers for the name at the same position. Jpeg's "011111100111" reads: no bit
    // depth; colour space, quality, limit, full size, watermark and metadata present; neither
    // compression row; naming, folder and conflict present. A name added to the list needs a digit
    // in every row.
    const struct {
        int button;  // the Format button clicked
        ExportFormat format;
        std::optional<std::uint8_t> depth;
        const char* shown;  // one letter per name above: 1 shown, 0 absent
    } rows[] = {
        {1, ExportFormat::Png, 8, "110011100111"},
        {2, ExportFormat::Tiff, 16, "110011110111"},
        {4, ExportFormat::Avif, 8, "101011100111"},
        {0, ExportFormat::Jpeg, std::nullopt, "011111100111"},
        {3, ExportFormat::Webp, std::nullopt, "010011100111"},
        {5, ExportFormat::Dng, std::nullopt, "000000001111"},
        {6, ExportFormat::Original, std::nullopt, "000000000111"},
    };
    // All rows run in one dialog, so each click starts from what the row before left behind:
    // Tiff's 16 becomes 8 on Avif and is then dropped by Jpeg. Reordering the rows changes which
    // switches are covered.
    for (const auto& r : rows) {
        x.f.click("button:exportFormat-" + std::to_string(r.button));
        x.f.frames(2);
        EXPECT_EQ(x.d().options.format, r.format) << r.button;
        // The switch rewrites the stored option itself and not just the button that is lit, so the
        // depth left here is the one the next switch starts from.
        EXPECT_EQ(x.d().options.bit_depth, r.depth) << r.button;
        std::string shown;
        // Collecting the answers in one string makes a failure show every column of the row at
        // once.
        for (const char* n : names) shown += x.shows(n) ? '1' : '0';
        EXPECT_EQ(shown, r.shown) << r.button;
    }
}

TEST(ExportDialog, SizeSectionAndStartNumber) {
    ExportFrames x;
    x.f.click("button:exportFormat-0");
    EXPECT_FALSE(x.d().no_resize);
    EXPECT_TRUE(x.shows("combo:exportResizeMode"));
    EXPECT_TRUE(x.shows("slider:export.sizePx"));
    x.f.click("combo:exportResizeMode");
    // The entries of the mode list can be clicked only once the combo is open, hence the click
    // before this one.
    x.f.click("button:exportResizeMode-4");  // Width × Height
    EXPECT_EQ(x.d().resize.mode, ResizeMode::Dimensions);
    x.f.frames(2);
    EXPECT_TRUE(x.shows("slider:export.sizeW"));
    EXPECT_TRUE(x.shows("slider:export.sizeH"));
    // Full size only sets a flag beside the size settings. This copy proves that ticking and
    // unticking it brings back the same mode, width and height.
    const formats::exports::Resize before = x.d().resize;
    x.f.click("check:exportFullSize");
    EXPECT_TRUE(x.d().no_resize);
    x.f.frames(2);
    EXPECT_FALSE(x.shows("combo:exportResizeMode"));
    EXPECT_FALSE(x.shows("slider:export.sizeW"));
    // The ppi slider stays under Full size although the mode and the size sliders go.
    EXPECT_TRUE(x.shows("slider:export.ppi"));
    x.f.click("check:exportFullSize");
    EXPECT_EQ(x.d().resize, before);
    // The Start number row follows "{seq" in the name template.
    EXPECT_FALSE(x.shows("slider:export.startNumber"));
    // The typed text lands after the "{name}" already in the field, which is how the template
    // becomes "{name}_{seq:3}".
    x.f.click("field:exportNaming");
    x.f.type("_{seq:3}");
    x.f.frames(2);
    EXPECT_EQ(x.d().options.naming, "{name}_{seq:3}");
    EXPECT_TRUE(x.shows("slider:export.startNumber"));
}

TEST(ExportDialog, PresetsAppliedAndSaved) {
    ExportFrames x;
    const auto presets = x.f.s().all_export_presets();
    // This is asserted because the next line indexes the list and would read past the end of a
    // shorter one.
    ASSERT_GE(presets.size(), 4u);
    EXPECT_EQ(presets[2].preset.name, "Original + Settings");
    x.f.click("combo:exportPreset");
    // The number in the button's name is the preset's index in the list, so this picks the preset
    // checked above.
    x.f.click("button:exportPreset-2");
    EXPECT_EQ(x.d().options.format, ExportFormat::Original);
    // Full size is ticked, yet the size settings still hold a long edge of 2048 without enlarging,
    // so unticking it has usable values to show.
    EXPECT_TRUE(x.d().no_resize);
    EXPECT_EQ(x.d().resize.mode, ResizeMode::LongEdge);
    EXPECT_EQ(x.d().resize.value, 2048.0f);
    EXPECT_TRUE(x.d().resize.dont_enlarge);
    // A preset that cannot be read changes nothing.
    Export copy = x.d();
    EXPECT_FALSE(dialogs::exports::apply_export_preset(x.f.app, copy, "No Such Preset"));
    EXPECT_EQ(copy, x.d());
    // Save with blanks around the name; with blanks only nothing happens.
    x.f.click("button:exportFormat-1");
    x.f.click("field:exportPresetName");
    x.f.type("   ");
    x.f.click("button:exportSavePreset");
    // The first save also shows that none of the steps before it raised a toast.
    EXPECT_EQ(x.toast(), "");
    EXPECT_EQ(x.f.s().all_export_presets().size(), presets.size());
    x.f.click("field:exportPresetName");
    // Blanks from the refused save may still be in the field; trimming both ends gives the same
    // name either way.
    x.f.type(" Web PNG ");
    x.f.click("button:exportSavePreset");
    EXPECT_EQ(x.toast(), "Saved export preset “Web PNG”");
    // A successful save empties the name field.
    EXPECT_EQ(x.d().preset_name, "");
    const auto after = x.f.s().all_export_presets();
    ASSERT_EQ(after.size(), presets.size() + 1);
    // The new preset is added at the end, so the indices of the earlier ones do not move.
    EXPECT_EQ(after.back().preset.name, "Web PNG");
    EXPECT_EQ(formats::exports::ExportOptions::from_json(after.back().preset.params).format,
              ExportFormat::Png);
}

TEST(ExportDialog, WatermarkRows) {
    ExportFrames x;
    x.f.click("check:exportWatermark");
    // This is asserted because the following lines dereference the optional mark.
    ASSERT_TRUE(x.d().options.watermark);
    EXPECT_EQ(*x.d().options.watermark, dialogs::exports::default_watermark());
    x.f.frames(2);
    for (const char* n :
         {"button:exportWmOrientation-0", "field:exportWmText", "slider:export.watermarkSize",
          "slider:export.watermarkOpacity", "check:exportWmShadow", "button:exportWmAnchor-4"})
        EXPECT_TRUE(x.shows(n)) << n;
    EXPECT_FALSE(x.shows("slider:export.watermarkImageWidth"));
    x.f.click("button:exportWmStyle-1");  // Graphic, with no image yet: kept on later frames
    x.f.frames(3);
    for (const char* n : {"field:exportWmImage", "slider:export.watermarkImageWidth",
                          "slider:export.watermarkOpacity", "button:exportWmAnchor-0"})
        EXPECT_TRUE(x.shows(n)) << n;
    // The graphic style swaps the text size, shadow and text rows for the image ones; opacity and
    // anchor belong to both styles.
    for (const char* n : {"slider:export.watermarkSize", "check:exportWmShadow", "field:exportWmText"})
        EXPECT_FALSE(x.shows(n)) << n;
    EXPECT_FALSE(x.shows("button:exportWmChoose"));  // no file chooser in this host
    x.f.click("field:exportWmImage");
    x.f.type("logo.png");
    EXPECT_EQ(x.d().options.watermark->image, "logo.png");
    // Going back to Text has to clear the image, because a mark that has one counts as graphic
    // whatever style is picked.
    x.f.click("button:exportWmStyle-0");
    EXPECT_EQ(x.d().options.watermark->image, "");
    x.f.click("button:exportWmAnchor-0");
    EXPECT_EQ(x.d().options.watermark->anchor, formats::exports::Anchor::TopLeft);
    // Unticking drops the mark; ticking again starts from the defaults.
    x.f.click("check:exportWatermark");
    EXPECT_FALSE(x.d().options.watermark);
    x.f.click("check:exportWatermark");
    EXPECT_EQ(*x.d().options.watermark, dialogs::exports::default_watermark());
}

TEST(ExportDialog, TheFolderChooserAnswersOnALaterFrame) {
    ExportFrames x;
    // The sender is kept outside the chooser so the test decides when the answer arrives; until
    // then the request stays open.
    std::optional<base::Sender<std::vector<std::string>>> answer;
    int asked = 0;
    shell::HostServices services;
    services.file_dialog = [&](shell::PickRequest request)
        -> base::expected<base::Receiver<std::vector<std::string>>, std::string> {
        EXPECT_EQ(request.kind, shell::PickKind::Folder);
        ++asked;
        auto [tx, rx] = base::channel<std::vector<std::string>>();
        answer = std::move(tx);
        // A structured binding is not moved implicitly on return, so the receiver needs the
        // explicit move.
        return std::move(rx);
    };
    // The Choose button exists only when the host has a file chooser, so frames must follow before
    // it can be clicked.
    x.f.app.set_services(services);
    x.f.frames(2);
    x.f.click("button:exportChooseFolder");
    x.f.click("button:exportChooseFolder");  // a second click while the first waits asks nothing
    EXPECT_EQ(asked, 1);
    x.f.frames(3);
    ASSERT_NE(x.f.dialog(), nullptr);  // frames go on and the dialog stays open
    ASSERT_TRUE(answer);
    (void)answer->send({"/chosen/folder"});
    // The answer is taken up while frames are drawn; sending it does not change the dialog by
    // itself.
    x.f.frames(2);
    EXPECT_EQ(x.d().dir, "/chosen/folder");
    // A cancelled choice changes nothing.
    x.f.click("button:exportChooseFolder");
    (void)answer->send({});
    x.f.frames(2);
    EXPECT_EQ(x.d().dir, "/chosen/folder");
    // The count of 2 shows that an answered request no longer blocks the button. The second
    // request also replaced the stored sender, so the empty answer went to that one.
    EXPECT_EQ(asked, 2);
}

TEST(ExportDialog, ARefusedExportKeepsTheDialogAsEntered) {
    ExportFrames x;
    x.f.click("button:exportFormat-2");
    x.f.click("field:exportSubfolder");
    x.f.type("web");
    // This is a full copy, so the last comparison covers the format, the subfolder and the other
    // fields that the dialog's equality looks at.
    const Export entered = x.d();
    // No photo in the library: the export is refused, the toast shows why and the dialog stays.
    x.f.click("button:dialogOk");
    // The dialog must be known to be open before d() is used again.
    ASSERT_NE(x.f.dialog(), nullptr);
    EXPECT_EQ(x.toast(), "no photo selected");
    EXPECT_EQ(x.f.app.state().status, "no photo selected");
    EXPECT_EQ(x.d(), entered);
}

}  // namespace
}  // namespace vm::ui::dialogs::exports
