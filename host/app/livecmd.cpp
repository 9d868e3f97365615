/*
 * Parses the live options, then runs on JACK or the sound card.
 */
#include "livecmd.h"

#include "../run/jacklive.h"
#include "../run/live.h"
#include "../run/liveopts.h"

int live_main(int argc, char **argv) {
    LiveOpts o;
    const int code = liveopts_parse(argc, argv, &o);
    // Zero or more is an exit code to return at once; a negative code means play.
    if (code >= 0) return code;
    return o.jack ? live_jack(o) : live_card(o);
}
