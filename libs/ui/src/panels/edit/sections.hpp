#pragma once
// The bodies of the Edit panel's sections and the pieces the panel places between its rows; each
// draws from the settings shown in the frame and sends its changes as commands.

namespace vm::develop {
struct DevelopSettings;
}
namespace vm::catalog {
struct Photo;
}
namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::edit {

// What a section body draws from: the frame's shown settings, the photo's record (null when the
// catalog lacks it) and whether the white balance is shown in kelvin.
struct Body {
    shell::VelmoraApp& app;
    const develop::DevelopSettings& settings;
    const catalog::Photo* photo = nullptr;
    bool absolute_wb = false;
};

void light_body(const Body& body);
void color_body(const Body& body);
void effects_body(const Body& body);
void detail_body(const Body& body);
void optics_body(const Body& body);
void calibration_body(const Body& body);

}  // namespace vm::ui::panels::edit
