/* A host as a Windows application sees the library: it loads the DLL at run
 * time, resolves the calls by name, records a loop from pushed input, plays it
 * and reads the status. Usage: dll_host PATH_TO_DLL */
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "tarvo.h"

/* Counts failed checks, so every check runs and each failure is reported; main turns a nonzero
   count into exit code 1 at the end. */
static int failures;

#define CHECK(cond, ...)                                        \
    do {                                                        \
        if (!(cond)) {                                          \
            failures++;                                         \
            fprintf(stderr, "%s:%d: %s: ", __FILE__, __LINE__, #cond); \
            fprintf(stderr, __VA_ARGS__);                       \
            fputc('\n', stderr);                                \
        }                                                       \
    } while (0)

static HMODULE dll;

/* Returns NULL when the DLL has no export of that name; both resolve and the check that Linux-only
   names are absent rely on that. */
static void *sym(const char *name) { return (void *)GetProcAddress(dll, name); }

/* Each call is typed from the header's own declaration. */
#define CALL(name) static __typeof__(&name) p_##name;
/* One list of export names expanded twice: by CALL into pointer declarations and by RESOLVE into
   lookups, so the declarations and the lookups stay in step. */
#define FOR_CALLS(X)                                                             \
    X(eng_create) X(eng_config) X(eng_set_fx) X(tarvo_version) X(eng_note_on)    \
    X(eng_note_off) X(eng_cc) X(eng_bend) X(eng_all_off) X(eng_loop)            \
    X(eng_render) X(eng_status) X(eng_set_slot_data) X(eng_set_slot_params)     \
    X(eng_set_lfo) X(voice_render) X(fx_create) X(fx_destroy) X(fx_clear)       \
    X(fx_process) X(eng_loop_params) X(eng_loop_max) X(eng_loop_data)           \
    X(eng_loop_load) X(eng_loop_reset) X(eng_loop_status) X(eng_in_push)        \
    X(eng_mic) X(eng_tap) X(eng_tap_read)
/* Declares one static pointer per listed export. Each is typed by __typeof__ from the header's
   declaration and stays NULL until resolve runs. */
FOR_CALLS(CALL)

static int resolve(void) {
    /* The loop does not stop at a miss, so all missing exports are printed in one run before ok
       reports failure. */
    int ok = 1;
#define RESOLVE(name)                                        \
    p_##name = (__typeof__(&name))sym(#name);                \
    if (!p_##name) {                                         \
        fprintf(stderr, "missing export %s\n", #name);       \
        ok = 0;                                              \
    }
    FOR_CALLS(RESOLVE)
    return ok;
}

/* The take is REC_BLOCKS * BLOCK = 100 * 256 = 25600 frames. */
enum { SR = 48000, BLOCK = 256, REC_BLOCKS = 100 };

/* Kept across calls so the sine runs on without a jump at block boundaries. */
static float phase;

/* Pushes one block of a 0.5 sine at 440 Hz on both channels. */
static void push_block(Eng *g) {
    float st[2 * BLOCK];
    for (int i = 0; i < BLOCK; i++) {
        float s = 0.5f * sinf(phase);
        /* The step is 2π·440/48000 ≈ 0.0576 rad per frame; wrapping at 2π keeps phase small so
           float precision holds. */
        phase += 2.0f * 3.14159265f * 440.0f / SR;
        if (phase > 2.0f * 3.14159265f) phase -= 2.0f * 3.14159265f;
        /* Interleaved stereo: frame i occupies st[2i] and st[2i+1], and both get the same sample. */
        st[2 * i] = st[2 * i + 1] = s;
    }
    p_eng_in_push(g, st, BLOCK);
}

/* Renders one block; returns its peak. */
static float render_peak(Eng *g) {
    float out[2 * BLOCK];
    p_eng_render(g, out);
    float pk = 0;
    /* Scans all 2*BLOCK interleaved floats, so the peak covers both channels. */
    for (int i = 0; i < 2 * BLOCK; i++) pk = fmaxf(pk, fabsf(out[i]));
    return pk;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: dll_host PATH_TO_DLL\n");
        return 2;
    }
    dll = LoadLibraryA(argv[1]);
    if (!dll) {
        fprintf(stderr, "LoadLibrary(%s) failed: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    /* Every p_ pointer must be resolved before the first call through it. */
    if (!resolve()) return 1;

    /* The device layer is the Linux library's alone. */
    static const char *linux_only[] = {"eng_start",  "eng_set_buffer", "eng_pause",     "eng_device",
                                       "eng_error",  "eng_period",     "eng_cap_open",  "eng_cap_error",
                                       "eng_cap_format", "eng_cap_level"};
    for (size_t i = 0; i < sizeof linux_only / sizeof *linux_only; i++)
        CHECK(sym(linux_only[i]) == NULL, "%s is exported", linux_only[i]);

    CHECK(p_tarvo_version() == 5, "version %d", p_tarvo_version());
    Eng *g = p_eng_create(SR, BLOCK);
    if (!g) {
        fprintf(stderr, "eng_create failed\n");
        return 1;
    }
    /* 60 seconds at 48000 Hz gives 2,880,000 frames. */
    CHECK(p_eng_loop_max(g) == 60LL * SR, "eng_loop_max %lld", p_eng_loop_max(g));

    /* Free length (no metronome) and no monitoring: after the take, whatever
     * sounds comes from the loop. */
    float lp[LP2_COUNT] = TARVO_LOOP_DEFAULTS;
    lp[LP2_MON] = 0;
    p_eng_loop_params(g, lp);

    /* Fill the input ring ahead of the reader, then keep pace with it. */
    for (int i = 0; i < 4; i++) push_block(g);
    for (int i = 0; i < 4; i++) {
        push_block(g);
        render_peak(g);
    }
    p_eng_loop(g, LC_RECDUB, 0);
    for (int i = 0; i < REC_BLOCKS; i++) {
        push_block(g);
        render_peak(g);
    }
    p_eng_loop(g, LC_RECDUB, 0);
    for (int i = 0; i < 4; i++) {
        push_block(g);
        render_peak(g);
    }

    /* Input stops; the loop plays on its own. */
    float out_pk = 0;
    /* No input is pushed here, so a peak near 0.5 can only come from the recorded loop. */
    for (int i = 0; i < 40; i++) out_pk = fmaxf(out_pk, render_peak(g));
    CHECK(out_pk > 0.4f && out_pk < 0.6f, "output peak %g while the loop plays", out_pk);

    double ls[80];
    for (int i = 0; i < 80; i++) ls[i] = -1;
    /* The call needs room for all 80 entries. Track i's 12 entries start at 20 + 12i, so track 4
       ends at 20 + 48 + 12 = 80. */
    CHECK(p_eng_loop_status(g, ls, 79) == 0, "short loop status array accepted");
    CHECK(p_eng_loop_status(g, ls, 80) == 80, "loop status count");
    const long long take = (long long)REC_BLOCKS * BLOCK;
    const double *t0 = ls + 20;
    /* With free length, the master length is the take itself: 25600 frames. */
    CHECK(ls[0] == (double)take, "master length %g, want %lld", ls[0], take);
    CHECK(t0[0] == 2, "track 0 state %g, want 2 (playing)", t0[0]);
    CHECK(t0[1] == (double)take, "track 0 length %g, want %lld", t0[1], take);
    CHECK(t0[5] == 0, "track 0 take not finalized");
    CHECK(t0[4] == 1, "undo of the take not offered (%g)", t0[4]);
    CHECK(t0[7] > 0.4 && t0[7] < 0.6, "track 0 playback peak %g", t0[7]);
    for (int i = 1; i < 5; i++) CHECK(ls[20 + 12 * i] == 0, "track %d state %g", i, ls[20 + 12 * i]);

    const float *d = p_eng_loop_data(g, 0);
    CHECK(d != NULL, "no track buffer");
    /* Valid track indices are 0..4, the same five tracks as in the loop status. */
    CHECK(p_eng_loop_data(g, 5) == NULL && p_eng_loop_data(g, -1) == NULL, "track buffer outside 0..4");
    if (d) {
        float pk = 0;
        long long loud = 0;
        /* The buffer is interleaved stereo, so take frames are 2 * 25600 = 51200 floats. */
        for (long long i = 0; i < 2 * take; i++) {
            pk = fmaxf(pk, fabsf(d[i]));
            loud += fabsf(d[i]) > 0.05f;
        }
        CHECK(pk > 0.45f && pk < 0.55f, "recorded peak %g, pushed 0.5", pk);
        /* A sine of 0.5 spends most of its time above 0.05. */
        CHECK(loud > take, "only %lld of %lld recorded samples above 0.05", loud, 2 * take);
    }

    float st[64];
    /* Eleven entries are too few; the minimum reply is the 12 entries returned when no voices
       sound. */
    CHECK(p_eng_status(g, st, 11) == 0, "short status array accepted");
    int n = p_eng_status(g, st, 64);
    CHECK(n == 12, "status count %d (no voices sound)", n);
    CHECK(st[1] > 0.3f && st[2] > 0.3f, "output peaks %g %g while the loop plays", st[1], st[2]);
    CHECK(st[4] == 0, "idle while the loop plays");

    /* The exit code carries the result to the caller: 1 if any check failed, 0 otherwise. */
    if (failures) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("dll host ok: %lld-frame take recorded and playing\n", take);
    return 0;
}
