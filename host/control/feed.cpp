/*
 * Builds and publishes the feed snapshot and keeps the change log. The writer folds each block's
 * meters into a per-reader hold, copies every hold into the snapshot and writes it to one sequence
 * box. The change log is a ring of sequence boxes indexed by entry seq, with log_seq released
 * after each write. Readers claim a slot bit, read the latest snapshot and store the seq they saw,
 * which makes the next publication restart their hold. A log reader follows a cursor and jumps
 * forward when the writer has lapped it.
 */
#include "feed.h"

#include <algorithm>
#include <iterator>

void feed_publish(Feed *f, FeedState *s, const float *meters) {
    const uint32_t taken = f->taken.load(std::memory_order_acquire);
    for (int r = 0; r < FEED_READERS; r++) {
        if (!(taken >> r & 1)) continue;
        // A reader that has seen the previous publication starts a new hold.
        bool fresh = f->seen[r].load(std::memory_order_acquire) >= f->seq;
        // The relaxed load skips the atomic exchange in the usual case where no new reader has
        // claimed the slot.
        if (f->restart[r].load(std::memory_order_relaxed) && f->restart[r].exchange(false, std::memory_order_acq_rel))
            fresh = true;
        for (int m = 0; m < FM_COUNT; m++) f->hold[r][m] = fresh ? meters[m] : std::max(f->hold[r][m], meters[m]);
    }
    s->seq = ++f->seq;
    std::copy(&f->hold[0][0], &f->hold[0][0] + FEED_READERS * FM_COUNT, &s->hold[0][0]);
    seqbox_write(&f->box, *s);
}

// Only the writer calls this, so a plain load and store of log_seq need no compare-exchange. Seqs
// start at 1, and the entry is written before log_seq is released, so a reader that sees last = n
// finds entry n in its slot.
uint64_t feed_log(Feed *f, Applied a) {
    a.seq = f->log_seq.load(std::memory_order_relaxed) + 1;
    seqbox_write(&f->log[a.seq % FEED_LOG], a);
    f->log_seq.store(a.seq, std::memory_order_release);
    return a.seq;
}

int feed_reader(Feed *f) {
    uint32_t t = f->taken.load(std::memory_order_relaxed);
    for (;;) {
        int r = 0;
        while (r < FEED_READERS && (t >> r & 1)) r++;
        if (r == FEED_READERS) return -1;
        if (f->taken.compare_exchange_weak(t, t | 1u << r, std::memory_order_acq_rel)) {
            // A fresh slot starts with seen at 0 and restart set, so its first publication
            // discards whatever the slot's hold kept from an earlier reader.
            f->seen[r].store(0, std::memory_order_relaxed);
            f->restart[r].store(true, std::memory_order_release);
            return r;
        }
    }
}

void feed_reader_close(Feed *f, int reader) {
    if (reader >= 0 && reader < FEED_READERS) f->taken.fetch_and(~(1u << reader), std::memory_order_acq_rel);
}

bool feed_read(Feed *f, int reader, FeedState *out) {
    // A writer publishes in well under a microsecond; a reader that keeps
    // losing the race (a preempted writer) simply waits for the next turn.
    while (!seqbox_read(&f->box, out)) {
        // A box seq of 0 means nothing was ever published, so the reader returns false instead of
        // retrying.
        if (f->box.seq.load(std::memory_order_acquire) == 0) return false;
    }
    // A reader without a slot (-1) gets each meter's current level as its peak.
    const bool held = reader >= 0 && reader < FEED_READERS;
    for (int t = 0; t < TARVO_TRACKS; t++) out->trk[t].peak = held ? out->hold[reader][FM_TRACK0 + t] : out->trk[t].level;
    out->in_peak = held ? out->hold[reader][FM_IN] : out->in_level;
    out->out_peak = held ? out->hold[reader][FM_OUT] : out->out_level;
    if (held) f->seen[reader].store(out->seq, std::memory_order_release);
    return true;
}

Snap feed_snap(const FeedState &s) {
    Snap r;
    std::copy(std::begin(s.ls), std::end(s.ls), r.ls);
    std::copy(std::begin(s.est), std::end(s.est), r.st);
    r.nst = EST_HEADER;
    return r;
}

int feed_changes(Feed *f, uint64_t *cursor, Applied *out, int max, uint64_t *lost) {
    const uint64_t last = f->log_seq.load(std::memory_order_acquire);
    // Example: cursor 100, last 700, FEED_LOG 512: 700 > 612, so lost grows by 88 and the cursor
    // jumps to 188; entries 189 to 700 are still in the ring.
    if (last > *cursor + FEED_LOG) {
        if (lost) *lost += last - FEED_LOG - *cursor;
        *cursor = last - FEED_LOG;
    }
    int n = 0;
    while (n < max && *cursor < last) {
        const uint64_t want = *cursor + 1;
        Applied a;
        // A slot rewritten meanwhile holds want + 512 or later, so the seq check counts it as
        // lost.
        if (seqbox_read(&f->log[want % FEED_LOG], &a) && a.seq == want) out[n++] = a;
        else if (lost) (*lost)++;  // overwritten while we read
        *cursor = want;
    }
    return n;
}
