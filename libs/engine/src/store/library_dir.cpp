#include <base/read_capped.hpp>
#include <base/utf8.hpp>
#include <cstdlib>
#include <engine/store/library_dir.hpp>
#include <sstream>
#include <system_error>
#include <vector>

namespace vm::engine::library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExtension = "vmlx";
constexpr std::string_view kSnapshotName = "catalog.snap";
constexpr std::string_view kLogName = "catalog.log";
// The largest user-dirs.dirs read: a few lines in practice.
constexpr std::uint64_t kMaxUserDirsBytes = std::uint64_t{1} << 16;

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// The value of XDG_PICTURES_DIR in a user-dirs.dirs file: a line XDG_PICTURES_DIR="..." whose
// value is "$HOME/..." or an absolute path. Anything else gives nothing.
// The file is read through the capped reader: a FIFO or a device there is refused unread.
std::optional<fs::path> xdg_pictures(const fs::path& config, const std::string& home) {
    const auto text = base::read_capped(config / "user-dirs.dirs", kMaxUserDirsBytes);
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    std::string line;
    constexpr std::string_view key = "XDG_PICTURES_DIR=\"";
    while (std::getline(in, line)) {
        if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        constexpr std::string_view home_ref = "$HOME";
        if (value.starts_with(home_ref)) {
            std::string rest = value.substr(home_ref.size());
            if (rest.empty() || rest == "/")
                return std::nullopt;  // the home folder itself: not a Pictures folder
            if (rest.front() != '/') return std::nullopt;
            return fs::path(home) / rest.substr(1);
        }
        if (value.starts_with('/')) return fs::path(value);
        return std::nullopt;
    }
    return std::nullopt;
}

// Components of a path as given, without empty and "." components.
std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    bool absolute = p.is_absolute();
    for (const auto& c : p) {
        std::string s = c.string();
        if (s.empty() || s == "." || s == "/") continue;
        out.push_back(std::move(s));
    }
    if (absolute) out.insert(out.begin(), "/");
    return out;
}

}  // namespace

std::optional<fs::path> default_dir() {
    if (auto lib = env("VELMORA_LIBRARY"); lib && !lib->empty()) return fs::path(*lib);
    auto home = env("HOME");
    if (!home) return std::nullopt;
    fs::path pictures = fs::path(*home) / "Pictures";
    fs::path config;
    if (auto x = env("XDG_CONFIG_HOME"); x && !x->empty())
        config = *x;
    else if (!home->empty())
        config = fs::path(*home) / ".config";
    if (!config.empty())
        if (auto p = xdg_pictures(config, *home)) pictures = *p;
    return pictures / fs::path(std::u8string(kDefaultFolderName.begin(), kDefaultFolderName.end()));
}

bool is_vmlx(const fs::path& path) {
    // The extension follows the platform's rule: a leading dot alone is no extension. A trailing
    // separator (as shells complete folder names) does not hide the last component.
    std::string name = path.filename().string();
    if (name.empty() && path.has_parent_path()) name = path.parent_path().filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string_view ext = std::string_view(name).substr(dot + 1);
    return base::eq_ignore_ascii_case(ext, kExtension);
}

fs::path vmlx_path(const fs::path& chosen) {
    std::error_code ec;
    if (is_vmlx(chosen)) return chosen;
    if (fs::is_regular_file(chosen / kSnapshotName, ec)) return chosen;
    if (fs::is_regular_file(chosen / kLogName, ec)) return chosen;
    if (fs::is_directory(chosen, ec)) {
        std::vector<fs::path> found;
        fs::directory_iterator it(chosen, ec), end;
        if (!ec) {
            for (; it != end; it.increment(ec)) {
                if (ec) break;
                std::error_code e2;
                if (is_vmlx(it->path()) && it->is_directory(e2)) found.push_back(it->path());
            }
        }
        if (!ec && found.size() == 1) return found.front();
        return chosen / fs::path(std::u8string(kDefaultFolderName.begin(), kDefaultFolderName.end()));
    }
    return chosen;
}

bool same_dir(const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    fs::path ca = fs::canonical(a, ea);
    fs::path cb = fs::canonical(b, eb);
    if (!ea && !eb) return ca == cb;
    return components(a) == components(b);
}

std::string program_name_of(const fs::path& executable) {
    std::string stem = base::utf8_lossy(executable.stem().string());
    if (stem.empty() || stem == "velmora") return std::string(kFallbackProgramName);
    return stem;
}

std::string program_name() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return program_name_of(ec ? fs::path() : exe);
}

}  // namespace vm::engine::library
