// The looper's entry points for the render cycle.
#pragma once
struct Eng;

void loop_cmd(Eng *g, int cmd, int track);  // [render thread] one LC_* command
int loop_process(Eng *g, int n);            // [render thread] returns activity
void click(Eng *g, int n);                  // [render thread] adds the click to L/R
// Allocates the track buffers and sets the looper defaults; 0 on failure.
int loop_init(Eng *g);
void loop_free(Eng *g);
