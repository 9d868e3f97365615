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

/* Parameter vectors are arrays of floats indexed by these enumerations. A
 * switch is on above 0.5 unless its line says otherwise; an entry read as an
 * integer is truncated toward zero. Each line gives the unit and the range
 * the engine uses; values outside a range are clamped or ignored as said. */

/* Effect parameter vector, P_COUNT floats (eng_set_fx, fx_process). */
enum {
    P_DRIVE = 0,    /* drive amount, nominally 0..1; above 0.001 the saturator runs with gain 1 + 30 v^2 */
    P_BITS = 1,     /* bit depth, integer; 1..15 quantise to 2^(v-1) steps per unit, any other value passes */
    P_DS = 2,       /* downsampling factor, integer; above 1 each captured frame is held that many frames */
    P_FTYPE = 3,    /* filter type, integer: 0 none, 1 low-pass, 2 high-pass, any other value band-pass */
    P_CUTOFF = 4,   /* filter cutoff in Hz, clamped to 20..0.45 x sample rate */
    P_RESO = 5,     /* filter resonance, nominally 0..1: Q = 0.707 x 2^(4.5 v), 0.707 to 16 */
    P_DTIME = 6,    /* delay time in seconds; v x rate samples, clamped to 16..262140 samples */
    P_DFB = 7,      /* delay feedback, linear, at most 0.95 */
    P_DTONE = 8,    /* delay tone, 0..1, 1 = brightest */
    P_DPING = 9,    /* switch: ping-pong routing; off = two independent lines */
    P_DMIX = 10,    /* delay wet level, linear, slewed */
    P_VSIZE = 11,   /* reverb size, nominally 0..1: comb feedback 0.7 + 0.28 v */
    P_VDAMP = 12,   /* reverb damping, nominally 0..1 */
    P_VMIX = 13,    /* reverb wet level, linear (wet gain 3 x level), slewed */
    P_MASTER = 14,  /* master gain, linear, before the chain's soft clip */
    P_DRVON = 15,   /* switch: drive stage, 10 ms crossfade */
    P_FLTON = 16,   /* switch: filter stage, 20 ms crossfade */
    P_DLYON = 17,   /* switch: delay input, 30 ms ramp; the tail rings out after off */
    P_REVON = 18,   /* switch: reverb input, 80 ms ramp; the tail rings out after off */
    P_COUNT = 19
};

/* The effect vector of a new engine: every stage off, transparent master. */
#define TARVO_FX_DEFAULTS {                                                      \
    0.0f, 16.0f, 1.0f, 0.0f,     /* P_DRIVE, P_BITS, P_DS, P_FTYPE */             \
    18000.0f, 0.0f,              /* P_CUTOFF, P_RESO */                           \
    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, /* P_DTIME, P_DFB, P_DTONE, P_DPING, P_DMIX */  \
    0.0f, 0.0f, 0.0f,            /* P_VSIZE, P_VDAMP, P_VMIX */                   \
    1.0f,                        /* P_MASTER */                                   \
    0.0f, 0.0f, 0.0f, 0.0f       /* P_DRVON, P_FLTON, P_DLYON, P_REVON */         \
}

/* Looper parameter vector, LP2_COUNT floats (eng_loop_params). The volume of
 * track i (0..TARVO_TRACKS-1) is LP2_V1 + i. */
enum {
    LP2_COMPI = 0,    /* internal compensation in frames, integer: output-to-input latency of the engine's own path */
    LP2_COMPE = 1,    /* external compensation in frames, integer: latency of the input stream */
    LP2_SRC = 2,      /* record source, integer: 0 input stream, 1 mix buffers, any other value both */
    LP2_MON = 3,      /* switch: input monitoring, the input times LP2_INGAIN added to the output */
    LP2_INGAIN = 4,   /* input gain, linear, for recording, monitoring and the input meter; glides 10 ms */
    LP2_OUTVOL = 5,   /* output volume, linear, on the whole output before the soft clip; glides 10 ms */
    LP2_RECDUB = 6,   /* switch: closing a first take with LC_RECDUB goes straight into overdub */
    LP2_V1 = 7,       /* playback volume of track 0, linear; tracks 1..4 follow at 8..11; glides 10 ms */
    LP2_MET = 12,     /* switch (on at 0.5 and above): metronome click, and with a tempo the bar grid */
    LP2_BPM = 13,     /* tempo in beats per minute; below 20 no bar grid and the click runs at 120 */
    LP2_BEATS = 14,   /* beats per bar, integer; 0 or less means 4 */
    LP2_CLICK = 15,   /* click volume, linear */
    LP2_REPLACE = 16, /* switch, read when an overdub starts: the overdub replaces instead of adding */
    LP2_COUNTIN = 17, /* switch: a first take on an empty looper with a bar grid waits one bar of clicks */
    LP2_COUNT = 18
};

/* Tracks of the looper: loop commands, eng_loop_data and eng_loop_load take
 * a track 0..TARVO_TRACKS-1. */
enum { TARVO_TRACKS = 5 };

/* The looper vector of a new engine: both sources recorded, monitoring on,
 * unity gains and volumes, no metronome. */
#define TARVO_LOOP_DEFAULTS {                                                    \
    0.0f, 0.0f,                  /* LP2_COMPI, LP2_COMPE */                       \
    2.0f, 1.0f, 1.0f, 1.0f,      /* LP2_SRC, LP2_MON, LP2_INGAIN, LP2_OUTVOL */   \
    0.0f,                        /* LP2_RECDUB */                                 \
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, /* LP2_V1 + 0..4 */                             \
    0.0f, 0.0f, 0.0f, 0.0f,      /* LP2_MET, LP2_BPM, LP2_BEATS, LP2_CLICK */     \
    0.0f, 0.0f                   /* LP2_REPLACE, LP2_COUNTIN */                   \
}

/* Sample slot parameter vector, SP_COUNT floats (eng_set_slot_params).
 * Positions are fractions of the slot's length; a switch here is on when it
 * is not 0. Entries marked "kept" go into the voice records for a renderer
 * such as voice_render; entries marked "stored" nothing reads. */
enum {
    SP_ROOT = 0,      /* root note of the sample, stored */
    SP_TUNE = 1,      /* tuning, stored */
    SP_FINE = 2,      /* fine tuning, stored */
    SP_GAIN = 3,      /* slot gain, linear, kept */
    SP_PAN = 4,       /* pan, -1 left .. 0 centre .. +1 right, kept */
    SP_START = 5,     /* start of the playback range, fraction 0..1 */
    SP_END = 6,       /* end of the playback range, fraction 0..1 */
    SP_LOOP = 7,      /* switch: the voice loops (not for one-shots) */
    SP_REVERSE = 8,   /* switch: plays from the end of its range backwards */
    SP_TRIGGER = 9,   /* switch: one-shot, ignores note-off and does not loop */
    SP_ATTACK = 10,   /* envelope attack, stored */
    SP_DECAY = 11,    /* envelope decay, stored */
    SP_SUSTAIN = 12,  /* envelope sustain, stored */
    SP_RELEASE = 13,  /* release time in seconds, at least 0.002 */
    SP_VELSENS = 14,  /* velocity sensitivity, 0 none .. 1 full, kept */
    SP_LSTART = 15,   /* loop start, fraction 0..1, kept */
    SP_LEND = 16,     /* loop end, fraction 0..1, kept */
    SP_XFADE = 17,    /* loop crossfade, fraction 0..1 of the loop's length, kept */
    SP_COUNT = 18
};

/* The parameters of every slot of a new engine. */
#define TARVO_SLOT_DEFAULTS {                                                    \
    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,  /* SP_ROOT .. SP_TRIGGER */ \
    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f   /* SP_ATTACK .. SP_XFADE */ \
}

/* LFO parameter vector, LP_COUNT floats (eng_set_lfo): stored, not run, so
 * no entry has a range the engine enforces. */
enum {
    LP_WAVE = 0,      /* waveform selector */
    LP_RATE = 1,      /* rate */
    LP_DELAY = 2,     /* delay before the LFO starts */
    LP_PITCH = 3,     /* depth on pitch */
    LP_VOLUME = 4,    /* depth on volume */
    LP_CUTOFF = 5,    /* depth on filter cutoff */
    LP_MODWHEEL = 6,  /* mod-wheel amount */
    LP_COUNT = 7
};

/* The LFO vector of a new engine. */
#define TARVO_LFO_DEFAULTS { 0.0f, 5.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }  /* LP_RATE 5 */

/* Control event kinds. */
enum { EV_ON = 1, EV_OFF = 2, EV_CC = 3, EV_BEND = 4, EV_ALLOFF = 5, EV_LOOP = 6 };

/* Loop commands for eng_loop. Command 5 (stop or start every track) is
 * LC_ALL_TRACKS: the name LC_ALL belongs to <locale.h>, where it is a macro
 * that would silently turn the command into 6, LC_CLEARALL. */
enum {
    LC_RECDUB = 1, LC_STOP = 2, LC_UNDO = 3, LC_CLEAR = 4, LC_ALL_TRACKS = 5,
    LC_CLEARALL = 6
};

/* Entries of the eng_status array: EST_HEADER floats, then EST_PAIR floats
 * per voice record, oldest first, at EST_VOICE_AT(k, EST_PAIR_SLOT) and
 * EST_VOICE_AT(k, EST_PAIR_POS). */
enum {
    EST_VOICES = 0,      /* voice records in use, 0..12 */
    EST_PEAK_L = 1,      /* output peak, left, linear (1 = full scale), decaying x0.9 per block */
    EST_PEAK_R = 2,      /* output peak, right, likewise */
    EST_LOAD = 3,        /* playback thread's load: smoothed share of the block period spent rendering */
    EST_IDLE = 4,        /* 1 while the engine is idle, else 0 */
    EST_UNDERRUNS = 5,   /* playback write failures, count */
    EST_BUFFER = 6,      /* playback device buffer in frames */
    EST_RT = 7,          /* 1 when the playback thread runs at real-time priority */
    EST_DEVICE = 8,      /* 1 while the playback device is open */
    EST_BLOCKS = 9,      /* blocks rendered by the playback thread, count */
    EST_LFO_VAL = 10,    /* LFO output; always 0 (the LFO is not run) */
    EST_LFO_SCALE = 11,  /* LFO depth; always 0 */
    EST_HEADER = 12,     /* header entries; eng_status needs room for at least these */
    EST_PAIR_SLOT = 0,   /* in a voice pair: slot index 0..16 */
    EST_PAIR_POS = 1,    /* in a voice pair: start position, fraction 0..1 of the slot's length */
    EST_PAIR = 2         /* floats per voice record */
};
/* Index of entry j (EST_PAIR_*) of voice record k in the eng_status array. */
#define EST_VOICE_AT(k, j) (EST_HEADER + EST_PAIR * (k) + (j))
/* The Windows library has no playback thread: EST_LOAD, EST_UNDERRUNS,
 * EST_BUFFER, EST_RT, EST_DEVICE and EST_BLOCKS stay 0 there. */

/* Entries of the eng_loop_status array: LST_GLOBAL global entries, then
 * TRK_COUNT entries per track, track t's entry j at LST_TRACK_AT(t, j).
 * Times are engine time in frames: frames rendered since eng_create. */
enum {
    LST_L0 = 0,          /* master loop length in frames; 0 = no master loop */
    LST_OM = 1,          /* master origin: engine time of the master loop's frame 0 */
    LST_G = 2,           /* engine time of the next block */
    LST_IN_PK_L = 3,     /* input peak after the input gain, left, linear, decaying x0.85 per block */
    LST_IN_PK_R = 4,     /* input peak, right, likewise */
    LST_CAP_OPEN = 5,    /* 1 while the capture device is open */
    LST_CAP_PERIOD = 6,  /* capture read size in frames; kept after the device closes */
    LST_RING_FILL = 7,   /* input ring fill in frames, 0..32768 */
    LST_IN_UNDER = 8,    /* input underruns: blocks the reader found too little input, count */
    LST_IN_DROP = 9,     /* input frames dropped by a reader far behind, count */
    LST_RING_TARGET = 10, /* input reader's target fill in frames */
    LST_MIC = 11,        /* microphone mode: 1 open, 0.5 chosen but not open, 0 off */
    LST_CAP_READS = 12,  /* capture reads, count (0 in the Windows library) */
    LST_CAP_PK = 13,     /* capture peak over both channels, linear (0 in the Windows library) */
    LST_CAP_CH = 14,     /* capture channels, 1 or 2 (0 in the Windows library) */
    LST_BEAT = 15,       /* beat length of the metronome grid in frames, fractional; 0 with no tempo */
    LST_GRID_ORIGIN = 16, /* engine time of a downbeat of that grid */
    LST_BEATS = 17,      /* beats per bar of that grid */
    LST_BAR = 18,        /* bar length of the snapping grid in frames; 0 = no grid (metronome off or no tempo) */
    LST_DRIFT = 19,      /* input drift correction in parts per million */
    LST_GLOBAL = 20,     /* global entries */
    LST_COUNT = 80       /* the whole array: LST_GLOBAL + TRK_COUNT x TARVO_TRACKS */
};
/* Per-track entries; the stride from one track to the next is TRK_COUNT. */
enum {
    TRK_ST = 0,          /* track state, TST_* */
    TRK_LEN = 1,         /* loop length in frames; 0 = no loop (a cleared track keeps its old length) */
    TRK_POS = 2,         /* frames: while recording a first take, since the record start (negative
                          * during a count-in); else the playback position 0..len-1; 0 with no loop */
    TRK_PH = 3,          /* phase origin: engine time at which the loop's frame 0 plays */
    TRK_UNDO = 4,        /* undo state, UST_* */
    TRK_FRESH = 5,       /* 1 from the start of a first take until it is finished or cancelled */
    TRK_DUB = 6,         /* 1 while an overdub layer is open or still being written */
    TRK_PK = 7,          /* playback peak after gain and volume, linear */
    TRK_VER = 8,         /* version: advances whenever the host should re-read the track */
    TRK_G = 9,           /* playback gain, 0..1 */
    TRK_CLOSING = 10,    /* 1 while a closed first take still records its end */
    TRK_MASTER = 11,     /* 1 when this track's first take fixes the master length */
    TRK_COUNT = 12
};
/* Index of entry j (TRK_*) of track t in the eng_loop_status array. */
#define LST_TRACK_AT(t, j) (LST_GLOBAL + TRK_COUNT * (t) + (j))

/* Track states (entry TRK_ST) and undo states (entry TRK_UNDO). Plain
 * numbers rather than enumerators: a host compares them with the doubles of
 * the status array, which C++20 deprecates for enumerators. */
#define TST_EMPTY 0        /* no loop */
#define TST_RECORDING 1    /* recording a first take, also while waiting for a count-in or a bar line */
#define TST_PLAYING 2
#define TST_OVERDUBBING 3
#define TST_STOPPED 4
#define UST_NONE 0         /* nothing to undo */
#define UST_UNDO 1         /* the last take or overdub can be undone */
#define UST_REDO 2         /* it was undone and can be redone */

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
