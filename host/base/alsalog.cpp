#include "alsalog.h"

#include <dlfcn.h>

// alsa-lib's snd_lib_error_handler_t and its setter, declared here so the
// host needs no ALSA headers.
extern "C" {
typedef void (*AlsaErrFn)(const char *file, int line, const char *function, int err, const char *fmt, ...);
typedef int (*AlsaSetErrFn)(AlsaErrFn);
// [any thread, device threads included] Nothing: no allocation, no output.
static void alsa_drop(const char *, int, const char *, int, const char *, ...) {}
}

bool alsa_quiet() {
    // Never closed: the library keeps a pointer to alsa_drop.
    void *lib = dlopen("libasound.so.2", RTLD_NOW);
    if (!lib) return false;
    auto set = (AlsaSetErrFn)dlsym(lib, "snd_lib_error_set_handler");
    return set && set(alsa_drop) == 0;
}
