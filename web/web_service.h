#pragma once
// The station's web pages and services: plain HTTP on the SeedLink listener
// (beside SeedLink and its WebSocket) or on WebListen when that names an
// address of its own. Everything is read-only; only known routes answer.
// Each connection is served on a short-lived thread of its own, so that a
// slow browser holds up neither SeedLink nor another page.
#include <cstdint>
#include <functional>
#include <string>

#include "seed/seed_names.h"
#include "seed/seed_output.h"
#include "web/http.h"

namespace tremora {

// What the pages show that the program above this layer knows.
struct WebSources {
    std::function<std::string()> healthJson;  // as `tremora-ctl status --json` gives it
    std::function<std::string()> healthText;  // as `tremora-ctl status` gives it
    // The streams the station records; empty: those of the running output.
    std::function<std::vector<OutputStreamState>()> streams;
};

// Starts answering; call it on the program's main thread. False with the
// reason when WebListen cannot be used.
bool StartWebService(const WebSources& sources, const SeedSettings& settings, std::string& error);
// The same with the settings file's values; a failure is logged.
void StartWebServiceFromSettings(const WebSources& sources);
// Stops answering and ends every connection still served.
void StopWebService();
// The port of WebListen's own listener, 0 when the pages are on the SeedLink listener.
uint16_t WebServicePort();

// One request as both listeners answer it.
HttpResponse AnswerWebRequest(const HttpRequest& request);

}  // namespace tremora
