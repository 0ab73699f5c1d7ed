// Linked into the program and every test executable, in the sanitizer tree only. Mesa's
// drivers leave blocks behind (some allocated on their own threads), and a driver is unloaded when its
// display or instance goes, before LeakSanitizer looks at exit: its frames then name no module, so the
// report cannot say whose the blocks are and no suppression could match them. This dlclose, which the
// executable exports and every library's calls reach before the C library's, leaves every library loaded
// until the process ends (as the C library does for one marked "nodelete"); a closed handle is only
// forgotten. The suppressions of cmake/lsan.supp then name the drivers' modules.

#include <dlfcn.h>

extern "C" int dlclose(void*) noexcept {
    return 0;
}
