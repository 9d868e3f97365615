#include "engine.h"

#include <vector>

namespace {

// Never destroyed, not even at exit, since the engines themselves never are.
std::vector<Eng *> *engines = new std::vector<Eng *>;

}  // namespace

Eng *host_engine(int sr, int block) {
    Eng *g = eng_create(sr, block);
    if (g) engines->push_back(g);
    return g;
}
