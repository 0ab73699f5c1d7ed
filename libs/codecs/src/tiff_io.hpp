#pragma once
// libtiff over memory: the client callbacks the TIFF reader and writer share, and the owning handle.
// Each side's state (its bytes and position) has a `message` member that keeps libtiff's first error.

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

namespace vm::codecs::tiff_io {

inline int on_close(thandle_t) {
    return 0;
}
inline int on_map(thandle_t, void**, toff_t*) {
    return 0;
}
inline void on_unmap(thandle_t, void*, toff_t) {}
inline int on_warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// Keeps the first error libtiff reports as "module: text".
template <class State>
int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* s = static_cast<State*>(user);
    if (s->message.empty()) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        s->message = module != nullptr && *module != 0 ? std::string(module) + ": " + buf : buf;
    }
    return 1;
}

struct Close {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using Handle = std::unique_ptr<TIFF, Close>;

}  // namespace vm::codecs::tiff_io
