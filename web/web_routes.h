#pragma once
// The routes of the station's web pages: one function per route, chosen by
// exact path. A request names a file only through a route that checks the
// name against what the station holds.
#include "seed/seed_names.h"
#include "web/http.h"
#include "web/web_service.h"

namespace tremora {

struct WebContext {
    WebSources sources;
    SeedSettings settings;
    bool onSeedLinkListener = false;  // the pages share the SeedLink port
};

HttpResponse RouteWebRequest(const WebContext& context, const HttpRequest& request);

}  // namespace tremora
