/*
 * Turns the head of a request into a path and decoded query pairs, and a response into the text to
 * send. The raw target is split first and each piece decoded afterwards, so an escaped separator
 * stays part of its value. A parsed request counts only when its valid flag is set, which is the
 * last step of parsing. Nothing here keeps state between calls.
 */
#include "web/http.h"

#include <sstream>

namespace tremora {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Fails on an escape that is cut off or not hexadecimal, and on a NUL in the result; out may then
// hold part of the text. For example, %41 gives 4 * 16 + 1 = 65, the letter A.
bool Decode(const std::string& text, bool plusIsBlank, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+' && plusIsBlank) {
            out += ' ';
        } else if (c == '%') {
            if (i + 2 >= text.size()) return false;
            int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
            if (high < 0 || low < 0) return false;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out.find('\0') == std::string::npos;
}

}  // namespace

HttpRequest ParseHttpRequest(const std::string& head) {
    HttpRequest r;
    std::istringstream line(head.substr(0, head.find("\r\n")));
    std::string target, version;
    line >> r.method >> target >> version;
    if (r.method.empty() || target.empty() || version.rfind("HTTP/", 0) != 0) return r;
    size_t mark = target.find('?');
    // A plus sign means a blank only in the query, so it stays a plus here. Without a question
    // mark, mark is npos and substr takes the whole target.
    if (!Decode(target.substr(0, mark), false, r.path) || r.path.empty() || r.path[0] != '/') return r;
    if (mark != std::string::npos) {
        std::string query = target.substr(mark + 1);
        size_t at = 0;
        // For a=1&b=x%26y+z this stores (a, 1) and (b, "x&y z"). Empty pairs, as from a doubled or
        // trailing &, are skipped, and a name without = gets an empty value.
        while (at <= query.size()) {
            size_t end = query.find('&', at);
            if (end == std::string::npos) end = query.size();
            std::string pair = query.substr(at, end - at);
            at = end + 1;
            if (pair.empty()) continue;
            size_t eq = pair.find('=');
            std::string name, value;
            if (!Decode(pair.substr(0, eq), true, name)) return r;
            if (eq != std::string::npos && !Decode(pair.substr(eq + 1), true, value)) return r;
            r.query.emplace_back(name, value);
        }
    }
    r.valid = true;
    return r;
}

// Leaves value untouched when the name is absent, so a caller can put a default there first.
bool QueryValue(const HttpRequest& request, const std::string& name, std::string& value) {
    for (const auto& [n, v] : request.query)
        if (n == name) {
            value = v;
            return true;
        }
    return false;
}

const char* HttpReason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Unknown";
    }
}

HttpResponse TextResponse(int status, const std::string& text) {
    HttpResponse r;
    r.status = status;
    r.body = text;
    if (!r.body.empty() && r.body.back() != '\n') r.body += '\n';
    return r;
}

std::string FormatHttpResponse(const HttpResponse& response, bool withBody) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + HttpReason(response.status) + "\r\n";
    bool empty = response.status == 204;
    if (!empty) out += "Content-Type: " + response.contentType + "\r\n";
    // The length is that of the body even when withBody is false, so a HEAD answer announces what
    // GET would send.
    out += "Content-Length: " + std::to_string(empty ? 0 : response.body.size()) + "\r\n";
    out += std::string("Cache-Control: ") + (response.cacheable ? "max-age=3600" : "no-store") +
           "\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    out += "\r\n";
    if (withBody && !empty) out += response.body;
    return out;
}

}  // namespace tremora
