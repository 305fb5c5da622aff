#pragma once
// The little of HTTP/1.1 that the station's read-only web pages need: a GET
// request's target split into a path and its query, and a whole answer with
// its length. Every answer closes its connection.
#include <map>
#include <string>
#include <vector>

namespace tremora {

struct HttpRequest {
    std::string method;
    std::string path;  // percent-decoded, without the query
    std::vector<std::pair<std::string, std::string>> query;  // in the order given, decoded
    bool valid = false;
};

// The request line and the query of a whole request (headers up to the empty
// line). A target with a NUL, a path that is not absolute or a bad escape
// makes it invalid.
HttpRequest ParseHttpRequest(const std::string& head);
// The first value of a query parameter, and whether it was given.
bool QueryValue(const HttpRequest& request, const std::string& name, std::string& value);

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool cacheable = false;  // the same at every request (the seisplotjs bundle)
};
HttpResponse TextResponse(int status, const std::string& text);
// Status line, headers, the empty line and the body (none for HEAD).
std::string FormatHttpResponse(const HttpResponse& response, bool withBody = true);
const char* HttpReason(int status);

}  // namespace tremora
