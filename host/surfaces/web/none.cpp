// The browser surface where its libraries were not found when building.
#include "web.h"

Web *web_start(const WebOpts &o, Control *, Eng *, std::string *err) {
    if (o.port >= 0)
        *err = "--web: this tarvo-host was built without the page's libraries "
               "(libcivetweb-dev, nlohmann-json3-dev, libqrencode-dev)";
    return nullptr;
}

void web_stop(Web *) {}
std::string web_status(Web *) { return ""; }
