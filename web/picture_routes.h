#pragma once
// The station's pictures on its web page: today's helicorder of a channel
// and the pictures of its event files, drawn by the picture code as PNG. An
// event is named by its file's name alone, and only a name among the
// station's own event files is drawn.
#include "web/http.h"

namespace tremora {

struct WebContext;

HttpResponse HelicorderPng(const WebContext& context, const HttpRequest& request);
HttpResponse EventsJson(const WebContext& context, const HttpRequest& request);
HttpResponse EventPng(const WebContext& context, const HttpRequest& request);

}  // namespace tremora
