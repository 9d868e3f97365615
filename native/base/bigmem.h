// Large zero-filled buffers (the track memory) straight from the system.
#pragma once
#include <cstddef>

// Returns `bytes` of zeroed memory whose pages are not touched until written,
// with a no-access guard page on each side, or null. Sanitizer allocators
// would otherwise fill and shadow hundreds of megabytes per engine.
void *big_zalloc(size_t bytes);
// Releases a buffer from big_zalloc of the same size; null is ignored.
void big_free(void *p, size_t bytes);
