// Shared test helpers.
#pragma once
#include <memory>
#include <vector>

#include "core/eng.h"

struct EngDel {
    void operator()(Eng *g) const { eng_free(g); }
};
using EngPtr = std::unique_ptr<Eng, EngDel>;

inline EngPtr make_eng(int sr = 48000, int block = 128) { return EngPtr(eng_create(sr, block)); }

// Renders `blocks` blocks through the exported call; returns the last block.
inline std::vector<float> render_blocks(Eng *g, int blocks) {
    std::vector<float> out(2 * (size_t)g->block);
    for (int i = 0; i < blocks; i++) eng_render(g, out.data());
    return out;
}
