/*
 * Wraps the web server as a SurfaceKind. Opening starts the server only when a port was asked for,
 * and because the server runs on its own threads, the descriptor, poll and feedback hooks do
 * nothing.
 */
#include "web.h"

namespace {

void *web_open(const SurfaceEnv &env, std::string *why) {
    if (!env.web || env.web->port < 0) return nullptr;
    return web_start(*env.web, env.ctl, env.g, why);
}

int web_fds(void *, struct pollfd *, int) { return 0; }
void web_poll(void *, const struct pollfd *, int) {}
void web_feedback(void *) {}
void web_close(void *s) { web_stop((Web *)s); }
std::string web_status_of(void *s) { return web_status((Web *)s); }

}  // namespace

const SurfaceKind WEB_SURFACE = {"web page", web_open, web_fds, web_poll, web_feedback, web_close,
                                 web_status_of};
