/* Tarvo: real-time live-looping audio engine, flat C interface.
 *
 * Threads and waiting, per call:
 *   [any, no wait]   posts to the event ring under the queue lock only; never
 *                    waits for a block in progress.
 *   [any, waits]     takes the engine lock for its whole body: acts between two
 *                    blocks and waits for a block in progress to finish.
 *   [any, lock-free] takes no lock.
 *   [render thread]  the one thread that renders this engine.
 *   [producer]       the one thread that pushes input (one producer at a time).
 *   [consumer]       the one thread that reads the tap (one consumer at a time).
 *
 * Indices are checked as unsigned numbers: out-of-range (also negative) indices
 * make a call do nothing. An engine is never destroyed; it lives until the
 * process ends. Audio is 32-bit float, full scale +-1.0, stereo interleaved
 * (left, right) unless a call says otherwise. */
#ifndef TARVO_H
#define TARVO_H

#if defined(_WIN32)
#  if defined(TARVO_BUILD)
#    define TARVO_API __declspec(dllexport)
#  else
#    define TARVO_API __declspec(dllimport)
#  endif
#else
#  define TARVO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Eng Eng;
typedef struct FX FX;

/* Effect parameter vector (19 floats). Switches are on above 0.5. */
enum {
    P_DRIVE = 0, P_BITS = 1, P_DS = 2, P_FTYPE = 3, P_CUTOFF = 4, P_RESO = 5,
    P_DTIME = 6, P_DFB = 7, P_DTONE = 8, P_DPING = 9, P_DMIX = 10,
    P_VSIZE = 11, P_VDAMP = 12, P_VMIX = 13, P_MASTER = 14,
    P_DRVON = 15, P_FLTON = 16, P_DLYON = 17, P_REVON = 18,
    P_COUNT = 19
};

/* Looper parameter vector (18 floats). The volume of track i is LP2_V1 + i. */
enum {
    LP2_COMPI = 0, LP2_COMPE = 1, LP2_SRC = 2, LP2_MON = 3, LP2_INGAIN = 4,
    LP2_OUTVOL = 5, LP2_RECDUB = 6, LP2_V1 = 7, LP2_MET = 12, LP2_BPM = 13,
    LP2_BEATS = 14, LP2_CLICK = 15, LP2_REPLACE = 16, LP2_COUNTIN = 17,
    LP2_COUNT = 18
};

/* Sample slot parameter vector (18 floats). */
enum {
    SP_ROOT = 0, SP_TUNE = 1, SP_FINE = 2, SP_GAIN = 3, SP_PAN = 4,
    SP_START = 5, SP_END = 6, SP_LOOP = 7, SP_REVERSE = 8, SP_TRIGGER = 9,
    SP_ATTACK = 10, SP_DECAY = 11, SP_SUSTAIN = 12, SP_RELEASE = 13,
    SP_VELSENS = 14, SP_LSTART = 15, SP_LEND = 16, SP_XFADE = 17,
    SP_COUNT = 18
};

/* LFO parameter vector (7 floats); stored, not run. */
enum {
    LP_WAVE = 0, LP_RATE = 1, LP_DELAY = 2, LP_PITCH = 3, LP_VOLUME = 4,
    LP_CUTOFF = 5, LP_MODWHEEL = 6, LP_COUNT = 7
};

/* Control event kinds. */
enum { EV_ON = 1, EV_OFF = 2, EV_CC = 3, EV_BEND = 4, EV_ALLOFF = 5, EV_LOOP = 6 };

/* Loop commands for eng_loop. Command 5 (stop or start every track) is
 * LC_ALL_TRACKS: the name LC_ALL belongs to <locale.h>, where it is a macro
 * that would silently turn the command into 6, LC_CLEARALL. */
enum {
    LC_RECDUB = 1, LC_STOP = 2, LC_UNDO = 3, LC_CLEAR = 4, LC_ALL_TRACKS = 5,
    LC_CLEARALL = 6
};

/* ---- lifecycle and configuration ---- */

/* [any] New engine for sample rate sr (Hz) and blocks of `block` frames.
 * Returns NULL when sr <= 0, block <= 0 or memory runs out. */
TARVO_API Eng *eng_create(int sr, int block);
/* [any, waits] Note mapping (kit != 0: notes from kit_base pick pads 1..16),
 * voice limit (at most 8) and bend range; applies from the next block. */
TARVO_API void eng_config(Eng *g, int kit, int max_voices, int kit_base, float bend_range);
/* [any, waits] Copies P_COUNT floats into the effect vector. */
TARVO_API void eng_set_fx(Eng *g, const float *p);
/* [any, lock-free] Version of this call interface: 5. */
TARVO_API int tarvo_version(void);

/* ---- control events: [any, no wait]; applied at the start of the next block,
 * in posting order. A full ring (511 waiting) drops the new event. ---- */
TARVO_API void eng_note_on(Eng *g, int note, int vel);
TARVO_API void eng_note_off(Eng *g, int note);
TARVO_API void eng_cc(Eng *g, int num, int val);
TARVO_API void eng_bend(Eng *g, int val14);
TARVO_API void eng_all_off(Eng *g);
/* Loop command cmd (LC_*) on track 0..4. */
TARVO_API void eng_loop(Eng *g, int cmd, int track);

/* ---- rendering and status ---- */

/* [render thread, waits] Renders one block into out (2 x block floats,
 * interleaved). While idle, out gets a faint keep-alive square wave.
 * Must not be called while the playback thread (eng_start) runs. */
TARVO_API void eng_render(Eng *g, float *out);
/* [any, waits] Status floats: 12 header entries, then a (slot, position)
 * pair per voice record while it fits in max. Returns the count written;
 * 0 and nothing written when max < 12. */
TARVO_API int eng_status(Eng *g, float *o, int max);

/* ---- sample slots and voices ---- */

/* [any, waits] Slot idx (0..16) plays the host's n mono frames at d; the
 * host keeps d valid until it replaces it. NULL empties the slot. */
TARVO_API void eng_set_slot_data(Eng *g, int idx, const float *d, int n);
/* [any, waits] Copies SP_COUNT floats into slot idx's parameters. */
TARVO_API void eng_set_slot_params(Eng *g, int idx, const float *p);
/* [any, waits] Copies LP_COUNT floats into the LFO vector. */
TARVO_API void eng_set_lfo(Eng *g, const float *p);
/* [any, stateless] Renders one sample voice into L and R (added), n frames,
 * and advances *pos. Returns 1 when the voice has ended (range shorter than
 * two frames, end of a non-looping range, or a position or increment that is
 * not finite), else 0. */
TARVO_API int voice_render(const float *d, int s, int e, double *pos, double inc,
                           int loop, int reverse, float e0, float e1, float amp,
                           float gl, float gr, float *L, float *R, int n);

/* ---- effects chain on host buffers: one chain per thread at a time ---- */

/* New chain for sample rate sr; NULL when sr <= 0 or memory runs out. */
TARVO_API FX *fx_create(int sr);
/* Frees the chain; NULL is ignored. */
TARVO_API void fx_destroy(FX *f);
/* Silences the chain's memories. */
TARVO_API void fx_clear(FX *f);
/* Processes n frames of L and R in place, steered by P_COUNT floats at p. */
TARVO_API void fx_process(FX *f, float *L, float *R, int n, const float *p);

/* ---- looper ---- */

/* [any, waits] Copies LP2_COUNT floats into the looper vector. */
TARVO_API void eng_loop_params(Eng *g, const float *p);
/* [any, lock-free] Capacity of every track in frames (one minute). */
TARVO_API long long eng_loop_max(Eng *g);
/* [any, lock-free] Track buffer (eng_loop_max frames, stereo interleaved);
 * NULL for a track outside 0..4. The render thread may write it meanwhile:
 * recording, and the passes that finish undo, redo, overdub and take work
 * over several blocks. When such a pass completes, the track's version in
 * eng_loop_status advances, so a host that re-reads on a new version gets
 * the finished buffer. */
TARVO_API float *eng_loop_data(Eng *g, int track);
/* [any, waits for the copy] Loads n frames of host audio into a track
 * (stopped). The copy runs outside the engine lock, so blocks keep rendering
 * meanwhile: the track is silent from the block in which the call starts,
 * its loop commands (and those for every track) posted meanwhile run once
 * the audio is in place, and its version then advances. Loads from several
 * threads run one after another. Loading from another track's buffer
 * (eng_loop_data) copies that buffer as it stands during the copy. */
TARVO_API void eng_loop_load(Eng *g, int track, const float *d, long long n, long long L0);
/* [any, waits] Empties every track and forgets the master length. */
TARVO_API void eng_loop_reset(Eng *g);
/* [any, waits] 80 doubles of looper, input and grid status; returns 80, or 0
 * and writes nothing when max < 80. */
TARVO_API int eng_loop_status(Eng *g, double *o, int max);

/* ---- input and tap ---- */

/* [producer, lock-free] Pushes n interleaved stereo frames into the input
 * ring; n <= 0 does nothing. */
TARVO_API void eng_in_push(Eng *g, const float *st, int n);
/* [any, lock-free] Chooses the engine's own microphone mode for recording. */
TARVO_API void eng_mic(Eng *g, int on);
/* [any, lock-free] Switches the capture tap on or off; switching on drops
 * unread samples. */
TARVO_API void eng_tap(Eng *g, int on);
/* [consumer, lock-free] Copies up to max unread mono tap samples to out;
 * returns how many. */
TARVO_API int eng_tap_read(Eng *g, float *out, int max);

#if !defined(_WIN32)
/* ---- sound card (Linux library only) ---- */

/* [any] Starts the playback thread on the first device of the newline
 * separated list devs that opens, with a buffer of `frames` frames.
 * Returns 1 when started (or already running), 0 when the sound library is
 * missing or the thread cannot start. */
TARVO_API int eng_start(Eng *g, const char *devs, int frames);
/* [any, lock-free] Asks the playback thread to reopen with a new buffer. */
TARVO_API void eng_set_buffer(Eng *g, int frames);
/* [any] on != 0: closes the device and waits (up to ~1 s) for the thread to
 * confirm; on == 0: resumes. Returns 1 on success. */
TARVO_API int eng_pause(Eng *g, int on);
/* Texts of the device calls (eng_device, eng_error, eng_cap_error) are copies
 * owned by the calling thread: each stays valid until that thread has made
 * four more of these calls. */
/* [any, lock-free] Name of the open playback device. */
TARVO_API const char *eng_device(Eng *g);
/* [any, lock-free] Last playback error text. */
TARVO_API const char *eng_error(Eng *g);
/* [any, lock-free] Period of the open playback device in frames. */
TARVO_API int eng_period(Eng *g);
/* [any, no wait] Starts or retargets the capture thread on device list dev
 * with channel mode `mode`. Returns 1 on success. */
TARVO_API int eng_cap_open(Eng *g, const char *dev, int mode);
/* [any, lock-free] Requested capture format and rate for the next open. */
TARVO_API void eng_cap_format(Eng *g, int format, int rate);
/* [any, lock-free] Last capture error text. */
TARVO_API const char *eng_cap_error(Eng *g);
/* [any, lock-free] Capture levels, non-zero count, format and rate into
 * o[0..4], clearing the levels; returns whether capture is open. */
TARVO_API int eng_cap_level(Eng *g, double *o);
#endif

#ifdef __cplusplus
}
#endif
#endif
