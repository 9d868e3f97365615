/*
 * Applies posted commands to the host's copy of the looper and effect parameters and to the
 * engine, and gathers each block's state for the feed. control_post puts commands in the inbox;
 * control_drain moves them into pending and applies the due ones through control_apply, which logs
 * an Applied entry. Setting an entry only marks its vector dirty, and control_flush sends dirty
 * vectors to the engine. control_block and control_engine_status fill the feed state and meter
 * peaks, which control_publish hands on before resetting the peaks.
 */
#include "control.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

bool param_ok(int vec, int idx) {
    return (vec == PV_LOOP && idx >= 0 && idx < LP2_COUNT) || (vec == PV_FX && idx >= 0 && idx < P_COUNT);
}

float &param(Control *c, int vec, int idx) { return vec == PV_LOOP ? c->lp[idx] : c->fx[idx]; }

void set(Control *c, int vec, int idx, float v) {
    param(c, vec, idx) = v;
    (vec == PV_LOOP ? c->lp_dirty : c->fx_dirty) = true;
}

// A set, toggle, tap or tempo step to one entry: refused when the host owns
// it, else set; *a says what is in force now.
void set_entry(Control *c, int vec, int idx, float v, Applied *a) {
    if (!param_ok(vec, idx) || !std::isfinite(v)) {
        a->refused = REF_RANGE;
        return;
    }
    // Only looper entries can be owned; the refusal still reports the value in force, so a surface
    // can show it.
    if (vec == PV_LOOP && c->owned[idx]) {
        a->refused = REF_OWNED;
        a->value = c->lp[idx];
        return;
    }
    // changed compares before the write, so setting an entry to its current value applies but
    // reports no change.
    a->changed = param(c, vec, idx) != v;
    set(c, vec, idx, v);
    a->value = v;
}

void select(Control *c, int t, Applied *a) {
    a->changed = t != c->sel;
    c->sel = t;
    a->track = (int8_t)t;
}

bool voice(Control *c, int kind, int x, int y) {
    // An installed voice hook decides and may return false, which the caller reports as
    // REF_VOICES; the direct engine calls always count as done.
    if (c->voice.fn) return c->voice.fn(c->voice.ctx, kind, x, y);
    switch (kind) {
    case EV_ON: eng_note_on(c->g, x, y); break;
    case EV_OFF: eng_note_off(c->g, x); break;
    case EV_CC: eng_cc(c->g, x, y); break;
    case EV_BEND: eng_bend(c->g, x); break;
    case EV_ALLOFF: eng_all_off(c->g); break;
    }
    return true;
}

bool in(int v, int lo, int hi) { return v >= lo && v <= hi; }

void loop(Control *c, const Cmd &cmd, Applied *a) {
    if (!in(cmd.a, LC_RECDUB, LC_CLEARALL)) {
        a->refused = REF_RANGE;
        return;
    }
    // All-tracks and clear-all act on every track by themselves, so the track field is ignored and
    // 0 is passed.
    if (cmd.a == LC_ALL_TRACKS || cmd.a == LC_CLEARALL) {
        eng_loop(c->g, cmd.a, 0);
        a->track = -1;
        return;
    }
    if (cmd.track == TRACK_ALL) {
        for (int t = 0; t < TARVO_TRACKS; t++) eng_loop(c->g, cmd.a, t);
        a->track = -1;
        return;
    }
    const int t = cmd.track == TRACK_SEL ? c->sel : cmd.track;
    if (!in(t, 0, TARVO_TRACKS - 1)) {
        a->refused = REF_RANGE;
        return;
    }
    // The track last played is the one "selected track" commands act on next.
    select(c, t, a);
    // changed is forced to 1 because the loop command acted even when the track was already
    // selected.
    a->changed = 1;
    eng_loop(c->g, cmd.a, t);
}

}  // namespace

// Tempo, beats and click are set after loop_defaults, overriding its values; both vectors start
// dirty so the first control_flush sends them to the engine.
void control_init(Control *c, Eng *g, int sr, InboxClock clock, void *clock_ctx) {
    c->g = g;
    c->sr = sr;
    inbox_init(&c->inbox, clock, clock_ctx);
    loop_defaults(c->lp);
    fx_defaults(c->fx);
    c->lp[LP2_BPM] = 120;
    c->lp[LP2_BEATS] = 4;
    c->lp[LP2_CLICK] = 0.5f;
    c->lp_dirty = c->fx_dirty = true;
    std::fill(std::begin(c->owned), std::end(c->owned), false);
    c->sel = 0;
    c->tap = Tap{};
    c->npending = 0;
    c->blocks = 0;
    c->st = FeedState{};
    c->st.sr = sr;
    std::fill(std::begin(c->meters), std::end(c->meters), 0.0f);
    c->refused = 0;
}

void control_own(Control *c, int idx) {
    if (idx >= 0 && idx < LP2_COUNT) c->owned[idx] = true;
}

bool control_post(Control *c, const Cmd &cmd) {
    // Quitting must work when nothing applies commands any more (a JACK
    // server gone): it is seen at once, and logged when applied.
    if (cmd.kind == CMD_QUIT) c->quit_asked.store(1, std::memory_order_release);
    return inbox_post(&c->inbox, cmd);
}

double control_now(const Control *c) { return inbox_now(&c->inbox); }

Applied control_apply(Control *c, const Cmd &cmd) {
    Applied a;
    a.cmd = cmd;
    a.block = c->blocks;
    // block_at below 0 means no block time is known, so the time of applying is used.
    a.at_block = c->block_at >= 0 ? c->block_at : control_now(c);
    bool log = true;
    switch (cmd.kind) {
    case CMD_LOOP: loop(c, cmd, &a); break;
    case CMD_SELECT:
        if (cmd.track == TRACK_SEL) select(c, c->sel, &a);
        else if (in(cmd.track, 0, TARVO_TRACKS - 1)) select(c, cmd.track, &a);
        else a.refused = REF_RANGE;
        break;
    case CMD_NEXT: select(c, (c->sel + 1) % TARVO_TRACKS, &a); break;
    case CMD_PREV: select(c, (c->sel + TARVO_TRACKS - 1) % TARVO_TRACKS, &a); break;
    case CMD_TAP: {
        const double bpm = tap_add(&c->tap, cmd.at, c->sr);
        // Returning here skips logging and the refusal count, so a bounced tap leaves no trace in
        // the feed.
        if (bpm < 0) return a;  // the switch bounced
        a.taps = (int16_t)c->tap.n;
        // A positive tempo goes through set_entry so an owned BPM is refused; 0 means the row has
        // one tap so far, and nothing is set.
        if (bpm > 0) set_entry(c, PV_LOOP, LP2_BPM, (float)bpm, &a);
        a.value = (float)bpm;
        break;
    }
    case CMD_TEMPO_STEP: {
        // A non-finite step counts as 0 and the sum is clamped to 40..300: at 298 BPM a step of 5
        // gives 300.
        const float bpm = std::fmin(300.f, std::fmax(40.f, c->lp[LP2_BPM] + (std::isfinite(cmd.v) ? cmd.v : 0.f)));
        set_entry(c, PV_LOOP, LP2_BPM, bpm, &a);
        break;
    }
    case CMD_SET: set_entry(c, cmd.vec, cmd.a, cmd.v, &a); break;
    case CMD_TOGGLE:
        if (param_ok(cmd.vec, cmd.a)) set_entry(c, cmd.vec, cmd.a, param(c, cmd.vec, cmd.a) > 0.5f ? 0.0f : 1.0f, &a);
        else a.refused = REF_RANGE;
        break;
    case CMD_NOTE_ON:
    case CMD_NOTE_OFF:
    case CMD_CC:
    case CMD_BEND:
    case CMD_ALL_OFF: {
        bool ok = true;
        if (cmd.kind == CMD_NOTE_ON) ok = in(cmd.a, 0, 127) && in(cmd.b, 1, 127);
        else if (cmd.kind == CMD_NOTE_OFF) ok = in(cmd.a, 0, 127);
        else if (cmd.kind == CMD_CC) ok = in(cmd.a, 0, 127) && in(cmd.b, 0, 127);
        else if (cmd.kind == CMD_BEND) ok = in(cmd.a, 0, 16383);
        if (!ok) {
            a.refused = REF_RANGE;
            break;
        }
        if (cmd.kind == CMD_ALL_OFF) {
            ok = voice(c, EV_ALLOFF, 0, 0);
        } else {
            const int kind = cmd.kind == CMD_NOTE_ON ? EV_ON : cmd.kind == CMD_NOTE_OFF ? EV_OFF
                             : cmd.kind == CMD_CC    ? EV_CC
                                                     : EV_BEND;
            ok = voice(c, kind, cmd.a, cmd.b);
        }
        if (!ok) a.refused = REF_VOICES;
        log = !ok;  // notes are too many to log, unless lost
        break;
    }
    case CMD_SAVE:
        // Origin and tag are stored before the release increment, so a thread that sees the new
        // count in control_take_save also sees them; a later save overwrites both.
        c->save_origin.store(cmd.origin, std::memory_order_relaxed);
        c->save_tag.store(cmd.tag, std::memory_order_relaxed);
        c->save_asked.fetch_add(1, std::memory_order_release);
        break;
    case CMD_QUIT: c->quit_asked.store(1, std::memory_order_release); break;
    default: a.refused = REF_RANGE;
    }
    if (a.refused) c->refused++;
    if (log) a.seq = feed_log(&c->feed, a);
    return a;
}

int control_drain(Control *c, double until) {
    // Moves commands from the inbox into pending until npending reaches INBOX_CAP, so commands
    // kept from earlier drains and new arrivals share that room.
    while (c->npending < (int)INBOX_CAP) {
        const Cmd *p = inbox_peek(&c->inbox);
        if (!p) break;
        c->pending[c->npending++] = *p;
        inbox_pop(&c->inbox);
    }
    int n = 0, kept = 0;
    uint32_t held = 0;  // origins with a group not all in yet
    for (int i = 0; i < c->npending; i++) {
        const Cmd &cmd = c->pending[i];
        // A group still open holds its origin: this command and every later one from that origin
        // stay pending. A group whose command is at least sr frames old is applied without waiting
        // for its end.
        if (cmd.more && !(held >> (cmd.origin & 31) & 1) && until - cmd.at < c->sr) {
            bool closed = false;
            for (int k = i + 1; k < c->npending && !closed; k++)
                closed = c->pending[k].origin == cmd.origin && !c->pending[k].more;
            if (!closed) held |= 1u << (cmd.origin & 31);
        }
        // Commands stamped from until up to until + sr also wait for a later drain; those stamped
        // before until, or further ahead, are applied now.
        if ((held >> (cmd.origin & 31) & 1) || (cmd.at >= until && cmd.at < until + c->sr)) {
            c->pending[kept++] = cmd;
        } else {
            control_apply(c, cmd);
            n++;
        }
    }
    c->npending = kept;
    return n;
}

void control_host_set(Control *c, ParamRef p, float v) {
    // Host writes bypass ownership and are not logged, which is how the host sets the entries it
    // owns.
    if (param_ok(p.vec, p.idx) && std::isfinite(v)) set(c, p.vec, p.idx, v);
}

void control_flush(Control *c) {
    if (c->lp_dirty) {
        eng_loop_params(c->g, c->lp);
        c->lp_dirty = false;
        // The feed state's copy changes only here, so it shows what the engine was last sent.
        std::memcpy(c->st.lp, c->lp, sizeof c->lp);
    }
    if (c->fx_dirty) {
        eng_set_fx(c->g, c->fx);
        c->fx_dirty = false;
        std::memcpy(c->st.fx, c->fx, sizeof c->fx);
    }
}

void control_block(Control *c, const double *ls, float out_peak, double at) {
    FeedState &s = c->st;
    c->blocks++;
    s.blocks = c->blocks;
    s.at = at;
    std::memcpy(s.ls, ls, sizeof s.ls);
    for (int t = 0; t < TARVO_TRACKS; t++) {
        FeedTrack &k = s.trk[t];
        const double st = ls[LST_TRACK_AT(t, TRK_ST)];
        // Status words are doubles, so a state or undo value out of its range falls back to
        // TST_EMPTY or 0.
        k.state = st >= TST_EMPTY && st <= TST_STOPPED ? (int)st : TST_EMPTY;
        const double u = ls[LST_TRACK_AT(t, TRK_UNDO)];
        k.undo = u >= 0 && u <= 2 ? (int)u : 0;
        k.pos = ls[LST_TRACK_AT(t, TRK_POS)];
        k.len = ls[LST_TRACK_AT(t, TRK_LEN)];
        k.version = ls[LST_TRACK_AT(t, TRK_VER)];
        k.waiting = k.state == TST_RECORDING && ls[LST_TRACK_AT(t, TRK_FRESH)] != 0 && k.pos < 0;
        k.level = (float)ls[LST_TRACK_AT(t, TRK_PK)];
        c->meters[FM_TRACK0 + t] = std::max(c->meters[FM_TRACK0 + t], k.level);
    }
    s.in_level = (float)std::max(ls[LST_IN_PK_L], ls[LST_IN_PK_R]);
    c->meters[FM_IN] = std::max(c->meters[FM_IN], s.in_level);
    // A negative out_peak means the caller has no output peak, so control_engine_status takes it
    // from the engine's peaks.
    c->out_from_status = out_peak < 0;
    if (out_peak >= 0) {
        s.out_level = out_peak;
        c->meters[FM_OUT] = std::max(c->meters[FM_OUT], out_peak);
    }
    s.master = ls[LST_L0];
    // Bar and beat on the engine's grid, from its downbeat; no grid, no count.
    const double beat = ls[LST_BEAT], beats = ls[LST_BEATS];
    // Beats counted from the grid origin: with beat 24000 frames, 4 beats a bar and G 120000
    // frames past the origin, b is 5, floor gives bar index 1, so bar 2, beat 2.
    const double b = beat > 0 ? (ls[LST_G] - ls[LST_GRID_ORIGIN]) / beat : -1;
    if (beat > 0 && beats >= 1 && beats <= 64 && std::isfinite(b) && b >= 0 && b < 1e12) {
        const double bar = std::floor(b / beats);
        s.beats = (int)beats;
        s.bar = (int)std::min(bar + 1, 2e9);
        s.beat = b - bar * beats + 1;
    } else {
        s.bar = 0;
        s.beat = 0;
    }
}

void control_engine_status(Control *c, const float *st, int nst) {
    FeedState &s = c->st;
    // A status shorter than EST_HEADER words is ignored, leaving the last status in place.
    if (nst >= EST_HEADER) {
        std::memcpy(s.est, st, sizeof s.est);
        s.idle = st[EST_IDLE] != 0;
        s.voices = (int)std::clamp(st[EST_VOICES], 0.0f, 64.0f);
        if (c->out_from_status) {
            s.out_level = std::fmax(st[EST_PEAK_L], st[EST_PEAK_R]);
            if (std::isfinite(s.out_level)) c->meters[FM_OUT] = std::max(c->meters[FM_OUT], s.out_level);
        }
    }
}

void control_publish(Control *c, const FeedHost &h) {
    FeedState &s = c->st;
    s.host = h;
    s.sel = c->sel;
    s.bpm = s.lp[LP2_BPM];
    // Without a grid count (bar 0), the beats per bar come from the looper setting.
    if (s.bar == 0) s.beats = (int)std::clamp(s.lp[LP2_BEATS], 0.0f, 64.0f);
    s.met = s.lp[LP2_MET] > 0.5f;
    s.countin = s.lp[LP2_COUNTIN] > 0.5f;
    s.posted = c->inbox.posted.load(std::memory_order_relaxed);
    s.refused = c->inbox.refused.load(std::memory_order_relaxed) + c->refused;
    s.log_seq = c->feed.log_seq.load(std::memory_order_relaxed);
    feed_publish(&c->feed, &s, c->meters);
    std::fill(std::begin(c->meters), std::end(c->meters), 0.0f);
}

bool control_take_save(Control *c, uint32_t *seen, Origin *origin, uint32_t *tag) {
    const uint32_t n = c->save_asked.load(std::memory_order_acquire);
    // seen is the caller's own count; each new save_asked value is reported once, and several
    // saves between two calls are reported as one.
    if (n == *seen) return false;
    *seen = n;
    *origin = (Origin)c->save_origin.load(std::memory_order_relaxed);
    *tag = c->save_tag.load(std::memory_order_relaxed);
    return true;
}

bool control_quit_asked(const Control *c) { return c->quit_asked.load(std::memory_order_acquire) != 0; }
