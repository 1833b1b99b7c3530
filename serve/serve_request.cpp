/*
 * Decides how an HTTP request is answered without touching a socket. A parser first gets its
 * limits from serve_limit; after each read serve_read_done tells whether to go on; serve_reply
 * then turns the error or the parsed request into a ServeReply. For the answers that carry a body,
 * serve_response builds the message from that reply, while the stream has its fixed head in
 * serve_stream_head. No state is kept between requests.
 */
#include "serve/serve_request.h"

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr const char* PLAIN = "text/plain; charset=utf-8";

// The reply keeps only the pointer to `body`, so it must outlive the reply; the callers here pass
// literals.
ServeReply text(http::status status, const char* body, bool head, bool keep_alive) {
    return ServeReply{Served::TEXT, status, PLAIN, body, head, keep_alive};
}

}  // namespace

void serve_limit(ServeParser& parser) {
    parser.header_limit(static_cast<std::uint32_t>(MOST_REQUEST_BYTES));
    // With no body allowed, a request that declares one ends in body_limit, which serve_reply
    // answers with 413.
    parser.body_limit(0);
}

bool serve_read_done(beast::error_code& error, const ServeParser& parser, std::size_t taken) {
    if (error) return true;
    // Tested before is_done, so a request that is complete but too long is refused as well: 8192
    // bytes pass, 8193 become header_limit, the same error the parser's own limit gives.
    if (taken > MOST_REQUEST_BYTES) {
        error = http::error::header_limit;
        return true;
    }
    return parser.is_done();
}

// Errors come first, since after one the request may be only partly filled in and its method and
// target mean nothing. Each answer to an error also ends the connection, as where the next request
// would start is no longer known.
ServeReply serve_reply(beast::error_code error, const ServeRequest& request, bool picture) {
    if (error == http::error::header_limit || error == http::error::buffer_overflow)
        return text(http::status::request_header_fields_too_large, "The request is too long.\n",
                    false, false);
    if (error == http::error::body_limit)
        return text(http::status::payload_too_large, "A request here has no body.\n", false, false);
    // The client has gone, was too slow, or the read was cancelled: nobody is left to read an
    // answer, so the connection is closed without one.
    if (error == http::error::end_of_stream || error == beast::error::timeout ||
        error == asio::error::operation_aborted || error == asio::error::connection_reset ||
        error == asio::error::eof)
        return ServeReply{Served::CLOSE, http::status::unknown, nullptr, nullptr, false, false};
    if (error) return text(http::status::bad_request, "Bad request.\n", false, false);
    const bool head = request.method() == http::verb::head;
    if (request.method() != http::verb::get && !head)
        return text(http::status::method_not_allowed, "Only GET and HEAD are answered here.\n",
                    false, false);
    // Five fixed paths, compared whole: nothing is ever looked up on the disk.
    std::string path(request.target());
    // The query is dropped before the comparison, so "/latest.png?7", as the page asks for it, is
    // "/latest.png".
    const std::size_t query = path.find('?');
    if (query != std::string::npos) path.resize(query);
    const bool keep_alive = request.keep_alive();
    const http::status ok = http::status::ok;
    if (path == "/")
        return ServeReply{Served::PAGE, ok, "text/html; charset=utf-8", nullptr, head, keep_alive};
    if (path == "/status.json")
        return ServeReply{Served::STATUS, ok, "application/json", nullptr, head, keep_alive};
    if (path == "/latest.png" || path == "/latest.bmp") {
        // Before the first picture both image paths give 503 rather than 404: the path is right,
        // and a later try can succeed.
        if (!picture)
            return text(http::status::service_unavailable, "No picture yet.\n", head, keep_alive);
        if (path == "/latest.png")
            return ServeReply{Served::PNG, ok, "image/png", nullptr, head, keep_alive};
        return ServeReply{Served::BMP, ok, "image/bmp", nullptr, head, keep_alive};
    }
    // The stream has no length, so only closing the connection ends it: keep_alive is false
    // whatever the client asked, in line with the "Connection: close" of serve_stream_head.
    if (path == "/stream") return ServeReply{Served::STREAM, ok, nullptr, nullptr, head, false};
    return text(http::status::not_found, "Not found.\n", head, keep_alive);
}

// Needs a reply with a Content-Type, so not CLOSE or STREAM, whose `type` is null. The new message
// replaces whatever `response` held, and 11 stands for HTTP/1.1; it is set before keep_alive,
// which chooses its header by the version.
void serve_response(const ServeReply& reply, const std::string& body, ServeResponse& response) {
    response = ServeResponse(reply.status, 11);
    response.set(http::field::content_type, reply.type);
    response.set(http::field::cache_control, "no-store");
    if (reply.status == http::status::method_not_allowed)
        response.set(http::field::allow, "GET, HEAD");
    response.keep_alive(reply.keep_alive);
    if (!reply.head) response.body() = body;
    // Taken from `body`, not from response.body(), so that HEAD reports the length GET would send.
    response.content_length(body.size());
}

// Built at the first call and kept until the program ends, so the reference stays valid. The empty
// line at its end closes the headers; the first part follows directly.
const std::string& serve_stream_head() {
    static const std::string head =
        std::string("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=") +
        SERVE_BOUNDARY + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    return head;
}
