#pragma once
// The station's own web page: its HTML, style and script are built in; the
// seisplotjs bundle that draws the live traces is a file the station finds
// beside its program (the build tree's share/tremora/web, or the installed
// share directory), so that no page ever loads code from elsewhere.
#include <string>

#include "web/http.h"

namespace tremora {

struct WebContext;

HttpResponse PageHtml(const WebContext& context, const HttpRequest& request);
HttpResponse PageScript(const WebContext& context, const HttpRequest& request);
HttpResponse PageStyle(const WebContext& context, const HttpRequest& request);
HttpResponse SeisplotjsBundle(const WebContext& context, const HttpRequest& request);
// The streams the page draws and where its SeedLink WebSocket is.
HttpResponse StreamsJson(const WebContext& context, const HttpRequest& request);
// The newest lines of the station's log file.
HttpResponse LogText(const WebContext& context, const HttpRequest& request);

// Where the bundle is looked for, in order; "" when none holds it.
std::string FindSeisplotjsBundle();

}  // namespace tremora
