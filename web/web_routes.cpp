/*
 * Maps a request's path to the function that answers it, through one constant table searched from
 * top to bottom. That function gets the context and the request as they came, and its response
 * goes back unchanged; a path without an entry gets a 404. The state of health is answered here
 * from sources held in the context. Nothing here is kept between requests, so lookups from several
 * threads do not disturb each other.
 */
#include "web/web_routes.h"

#include <cstring>

#include "web/fdsn.h"
#include "web/metrics.h"
#include "web/page.h"
#include "web/picture_routes.h"

namespace tremora {
namespace {

HttpResponse Typed(const std::string& type, std::string body) {
    HttpResponse r;
    r.contentType = type;
    r.body = std::move(body);
    return r;
}

// A source that is not set is answered with 503 instead of being called.
HttpResponse HealthJson(const WebContext& c, const HttpRequest&) {
    if (!c.sources.healthJson) return TextResponse(503, "The state of health is not available.");
    return Typed("application/json", c.sources.healthJson());
}

HttpResponse HealthText(const WebContext& c, const HttpRequest&) {
    if (!c.sources.healthText) return TextResponse(503, "The state of health is not available.");
    return TextResponse(200, c.sources.healthText());
}

struct Route {
    const char* path;
    HttpResponse (*answer)(const WebContext&, const HttpRequest&);
};

// Paths are compared whole and with case, so "/status.json/" finds nothing. Three services share
// FdsnVersion and FdsnWadl, which can tell them apart only by the request they are given.
const Route kRoutes[] = {
    {"/", PageHtml},
    {"/page.js", PageScript},
    {"/page.css", PageStyle},
    {"/js/seisplotjs.mjs", SeisplotjsBundle},
    {"/streams.json", StreamsJson},
    {"/log.txt", LogText},
    {"/helicorder.png", HelicorderPng},
    {"/events.json", EventsJson},
    {"/event.png", EventPng},
    {"/status.json", HealthJson},
    {"/status.txt", HealthText},
    {"/metrics", Metrics},
    {"/fdsnws/dataselect/1/query", DataselectQuery},
    {"/fdsnws/dataselect/1/version", FdsnVersion},
    {"/fdsnws/dataselect/1/application.wadl", FdsnWadl},
    {"/fdsnws/station/1/query", StationQuery},
    {"/fdsnws/station/1/version", FdsnVersion},
    {"/fdsnws/station/1/application.wadl", FdsnWadl},
    {"/fdsnws/availability/1/extent", AvailabilityExtent},
    {"/fdsnws/availability/1/version", FdsnVersion},
    {"/fdsnws/availability/1/application.wadl", FdsnWadl},
};

}  // namespace

HttpResponse RouteWebRequest(const WebContext& context, const HttpRequest& request) {
    for (const Route& r : kRoutes)
        if (request.path == r.path) return r.answer(context, request);
    return TextResponse(404, "Nothing is at " + request.path + " on this station.");
}

}  // namespace tremora
