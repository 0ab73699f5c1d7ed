/*
 * Lists the files below a folder that a filter accepts, depth first and in sorted order, without
 * recursion. An explicit stack holds files and folders alike: a popped file goes to the filter, a
 * popped folder is read and its children are pushed. Limits on depth and on total entries bound
 * the work and set a truncated flag when they cut it short, while folders that cannot be opened
 * are passed over.
 */
#include <algorithm>
#include <base/utf8.hpp>
#include <engine/presets/walk.hpp>
#include <set>
#include <string>
#include <system_error>

namespace vm::engine::walk {
namespace {

namespace fs = std::filesystem;

struct Item {
    fs::path path;
    std::uint64_t depth = 0;
    bool folder = false;
};

}  // namespace

Walked files_in(const fs::path& root, const std::optional<fs::path>& skip, std::uint64_t depth_limit,
                std::uint64_t entry_limit, const Filter& accept) {
    Walked out;
    std::set<fs::path> linked;
    std::error_code ec;
    // The root's real path is recorded up front so that a link pointing back to it is not entered.
    if (fs::path canonical = fs::canonical(root, ec); !ec) linked.insert(std::move(canonical));
    std::vector<Item> stack{{root, 0, true}};
    while (!stack.empty()) {
        Item item = std::move(stack.back());
        stack.pop_back();
        if (!item.folder) {
            if (accept(item.path)) out.files.push_back(std::move(item.path));
            continue;
        }
        if (skip && item.path.compare(*skip) == 0) continue;
        // With a limit of 1 the root, at depth 0, is read, while its subfolders only set the flag.
        if (item.depth >= depth_limit) {
            out.truncated = true;
            continue;
        }
        fs::directory_iterator it(item.path, ec);
        if (ec) continue;
        std::vector<Item> children;
        const std::uint64_t child_depth = item.depth == UINT64_MAX ? item.depth : item.depth + 1;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            // The count runs across the whole walk and includes hidden entries. Children gathered
            // before the limit are still pushed and offered to the filter.
            if (out.entries >= entry_limit) {
                out.truncated = true;
                break;
            }
            ++out.entries;
            const fs::directory_entry& entry = *it;
            const std::string name = entry.path().filename().string();
            if (name.starts_with('.')) continue;
            std::error_code type_ec;
            const fs::file_status own = entry.symlink_status(type_ec);
            if (type_ec) continue;
            bool folder = false;
            if (fs::is_symlink(own)) {
                const fs::file_status target = entry.status(type_ec);
                if (!type_ec && fs::is_directory(target)) {
                    fs::path canonical = fs::canonical(entry.path(), type_ec);
                    // A second link to the same real folder is dropped, which also ends loops made
                    // of links.
                    if (type_ec || !linked.insert(std::move(canonical)).second) continue;
                    folder = true;
                }
            } else {
                folder = fs::is_directory(own);
            }
            children.push_back({entry.path(), child_depth, folder});
        }
        std::sort(children.begin(), children.end(),
                  [](const Item& a, const Item& b) { return a.path.compare(b.path) < 0; });
        // Pushed in reverse so that the smallest path is popped first: a, b, c go on as c, b, a,
        // and all of a is finished before b.
        for (auto c = children.rbegin(); c != children.rend(); ++c) stack.push_back(std::move(*c));
    }
    return out;
}

bool is_cube_file(const fs::path& path) {
    return base::eq_ignore_ascii_case(path.extension().string(), ".cube");
}

}  // namespace vm::engine::walk
