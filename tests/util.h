// Shared test helpers.
#pragma once
#include <memory>
#include <ostream>
#include <vector>

#include "engine/eng.h"

// Lets EngPtr release an engine through eng_free rather than delete, so every engine from make_eng
// is freed by the engine's own call.
struct EngDel {
    void operator()(Eng *g) const { eng_free(g); }
};
using EngPtr = std::unique_ptr<Eng, EngDel>;

// Named states in failure messages.
inline std::ostream &operator<<(std::ostream &o, TrackSt s) {
    // Indexed by the enum's value. Values outside 0..4 print as "state N", so an odd state still
    // shows its number and the table is never read past its end.
    static const char *const names[] = {"empty", "recording", "playing", "overdubbing", "stopped"};
    const int i = (int)s;
    return i >= 0 && i < 5 ? o << names[i] : o << "state " << i;
}
inline std::ostream &operator<<(std::ostream &o, UndoSt s) {
    static const char *const names[] = {"none", "can_undo", "can_redo"};
    const int i = (int)s;
    return i >= 0 && i < 3 ? o << names[i] : o << "undo " << i;
}
inline std::ostream &operator<<(std::ostream &o, UndoOf s) {
    // Anything other than take or overdub prints as "undo kind ?".
    return o << (s == UndoOf::take ? "take" : s == UndoOf::overdub ? "overdub" : "undo kind ?");
}

inline EngPtr make_eng(int sr = 48000, int block = 128) { return EngPtr(eng_create(sr, block)); }

// Renders `blocks` blocks through the exported call; returns the last block.
inline std::vector<float> render_blocks(Eng *g, int blocks) {
    // Room for two floats per frame of one block. The same buffer is passed to every call, so the
    // returned vector holds what the last call left in it.
    std::vector<float> out(2 * (size_t)g->block);
    for (int i = 0; i < blocks; i++) eng_render(g, out.data());
    return out;
}
