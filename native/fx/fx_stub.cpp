// Placeholder chain until the effects land: passes audio through.
#include <cstdlib>

#include "fx.h"

extern "C" {
TARVO_API FX *fx_create(int sr) {
    if (sr <= 0) return nullptr;
    FX *f = (FX *)calloc(1, sizeof(FX));
    if (f) f->sr = sr;
    return f;
}
TARVO_API void fx_destroy(FX *f) { free(f); }
TARVO_API void fx_clear(FX *) {}
TARVO_API void fx_process(FX *, float *, float *, int, const float *) {}
}
