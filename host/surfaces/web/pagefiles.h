// The page's files, built into the host from page/ (embed.cmake writes the
// table when building).
#pragma once
#include <cstddef>

struct PageFile {
    const char *path;  // "/app.js"; "/" is index.html
    const char *type;  // its Content-Type
    const unsigned char *data;
    size_t size;
};

// The table, ended by an entry with a null path.
extern const PageFile PAGE_FILES[];
