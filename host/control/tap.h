// Tap tempo: the tempo of a row of taps, from their times in frames.
#pragma once

struct Tap {
    double t[5] = {};
    int n = 0;
};

// Adds a tap at `at` (frames) and returns the tempo of the row in beats per
// minute, or 0 while it has a single tap. A tap more than two seconds after
// the one before starts a new row; one less than 0.2 s after it is a bounce
// of the switch and is ignored (-1). The tempo is the mean of the last four
// intervals at most.
double tap_add(Tap *t, double at, int sr);
