// A render-only host run with a sound library that lacks every symbol first
// on the loader's path (and immediate binding, so a link-time dependency on
// the sound library would fail to load): the engine still loads and renders,
// and the device calls fail without a second load attempt.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tarvo.h"

static int fails;
static Eng *g;  // the interface has no destroy call; kept reachable
#define CHECK(c)                                                        \
    do {                                                                \
        if (!(c)) {                                                     \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #c); \
            fails++;                                                    \
        }                                                               \
    } while (0)

static bool mapped(const char *path) {
    std::ifstream maps("/proc/self/maps");
    for (std::string l; std::getline(maps, l);)
        if (l.find(path) != std::string::npos) return true;
    return false;
}

static bool renders(Eng *g, int block) {
    float out[2 * 256];
    eng_render(g, out);
    for (int i = 0; i < 2 * block; i++)
        if (!std::isfinite(out[i])) return false;
    return true;
}

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    g = eng_create(8000, 256);
    CHECK(g != nullptr);
    if (!g) return 1;
    CHECK(renders(g, 256));
    CHECK(eng_start(g, "default", 1024) == 0);
    CHECK(mapped(argv[1]));  // the stub is what the engine found
    CHECK(eng_start(g, "default", 1024) == 0);
    CHECK(eng_cap_open(g, "default", 2) == 0);
    CHECK(strcmp(eng_error(g), "") == 0);
    CHECK(strcmp(eng_cap_error(g), "") == 0);
    CHECK(eng_pause(g, 0) == 1);
    for (int i = 0; i < 10; i++) CHECK(renders(g, 256));
    float st[64];
    CHECK(eng_status(g, st, 64) >= 12);
    CHECK(st[8] == 0.0f);  // no device handle
    if (!fails) puts("renders without the sound library");
    return fails ? 1 : 0;
}
