/* The smallest useful host: renders a few seconds with the metronome on and
 * prints what the engine reports. Uses only the public header. */
#include <math.h>
#include <stdio.h>
#include <tarvo.h>

int main(void) {
    const int sr = 48000, block = 256, seconds = 3;
    Eng *g = eng_create(sr, block);
    if (!g) {
        fprintf(stderr, "engine creation failed\n");
        return 1;
    }
    /* The loop parameters start from the public defaults so that only the metronome fields differ:
       click on at 120 bpm, four beats a bar, click level 0.5. */
    float lp[LP2_COUNT] = TARVO_LOOP_DEFAULTS;
    lp[LP2_MET] = 1; lp[LP2_BPM] = 120; lp[LP2_BEATS] = 4; lp[LP2_CLICK] = 0.5f;
    eng_loop_params(g, lp);

    /* Holds one interleaved stereo block, so its 2 * 256 floats must match the block size passed
       to eng_create. */
    static float out[2 * 256];
    double energy = 0;
    float peak = 0;
    /* 48000 * 3 / 256 is 562.5, truncated to 562 blocks, so 2.997 s are rendered rather than a
       full three seconds. */
    int blocks = sr * seconds / block;
    for (int b = 0; b < blocks; b++) {
        eng_render(g, out);
        for (int i = 0; i < 2 * block; i++) {
            energy += (double)out[i] * out[i];
            if (fabsf(out[i]) > peak) peak = fabsf(out[i]);
        }
    }
    float st[EST_HEADER];
    int n = eng_status(g, st, EST_HEADER);
    double ls[LST_COUNT];
    eng_loop_status(g, ls, LST_COUNT);
    printf("tarvo interface version %d\n", tarvo_version());
    printf("rendered %d blocks of %d frames (%.2f s at %d Hz)\n", blocks, block,
           (double)blocks * block / sr, sr);
    /* The RMS divides by every sample of both channels, 2 * blocks * block. */
    printf("output peak %.4f, rms %.6f\n", peak, sqrt(energy / (2.0 * blocks * block)));
    printf("status: %d entries, idle=%g, peak L/R %.4f/%.4f; engine time %.0f frames\n", n, st[EST_IDLE],
           st[EST_PEAK_L], st[EST_PEAK_R], ls[LST_G]);
    return 0;
}
