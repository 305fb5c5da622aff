#pragma once
// The FDSN web services of one station: dataselect (miniSEED cut from the
// SDS archive or packed from the ring files), station (StationXML 1.2 and
// text, from the channels' metadata settings) and availability's extent.
// Errors and "no data" are answered as the services define them: 400 with a
// text that says what is wrong, 204 or (nodata=404) 404 when nothing matches.
#include "web/http.h"

namespace tremora {

struct WebContext;

HttpResponse DataselectQuery(const WebContext& context, const HttpRequest& request);
HttpResponse StationQuery(const WebContext& context, const HttpRequest& request);
HttpResponse AvailabilityExtent(const WebContext& context, const HttpRequest& request);
// "1.1.0", ... and the WADL of each service.
HttpResponse FdsnVersion(const WebContext& context, const HttpRequest& request);
HttpResponse FdsnWadl(const WebContext& context, const HttpRequest& request);

}  // namespace tremora
