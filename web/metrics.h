#pragma once
// The station's figures in the Prometheus text format, for the operator's
// monitoring: every scrape asks the running components afresh.
#include "web/http.h"

namespace tremora {

struct WebContext;

HttpResponse Metrics(const WebContext& context, const HttpRequest& request);

}  // namespace tremora
