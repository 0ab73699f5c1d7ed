/*
 * Turns a face detection result into one English sentence, counting the faces and the photos that
 * hold them, and reads absent or mistyped lists as empty.
 */
#include <fmt/format.h>

#include <ui/shell/summaries.hpp>

namespace vm::ui::shell {
namespace {

std::string count_text(std::size_t n, std::string_view noun) {
    return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
}

}  // namespace

// Three photos with 2, 0 and 1 faces give "Found 3 faces in 2 photos". A lone photo is not counted
// in the text, and without a `photos` array the answer is "No faces found in 0 photos".
std::string detection_summary(const json::Value& result) {
    const json::Value* photos = result.find("photos");
    std::size_t n = 0;
    std::size_t faces = 0;
    std::size_t with_faces = 0;
    if (photos != nullptr && photos->is_array()) {
        n = photos->as_array().size();
        for (const auto& photo : photos->as_array()) {
            const json::Value* list = photo.find("faces");
            const std::size_t f = list != nullptr && list->is_array() ? list->as_array().size() : 0;
            faces += f;
            with_faces += f > 0 ? 1 : 0;
        }
    }
    if (faces > 0)
        return n == 1 ? fmt::format("Found {}", count_text(faces, "face"))
                      : fmt::format("Found {} in {}", count_text(faces, "face"),
                                    count_text(with_faces, "photo"));
    return n == 1 ? std::string("No faces found")
                  : fmt::format("No faces found in {}", count_text(n, "photo"));
}

}  // namespace vm::ui::shell
