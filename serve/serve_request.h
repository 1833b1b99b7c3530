#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <string>

// How a request is answered, apart from the sockets: what the server's connections do with a
// request's head, and what the fuzz target drives with any bytes.

// The request line and the headers together; a request has no body.
constexpr std::size_t MOST_REQUEST_BYTES = 8 * 1024;
// Between the stream's parts.
constexpr const char* SERVE_BOUNDARY = "picture";

using ServeRequest = boost::beast::http::request<boost::beast::http::empty_body>;
using ServeParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;
using ServeResponse = boost::beast::http::response<boost::beast::http::string_body>;

// What an answer holds: a fixed text, one of the five paths, or no answer (the connection closed).
enum class Served { CLOSE, TEXT, PAGE, STATUS, PNG, BMP, STREAM };

struct ServeReply {
    Served what;
    boost::beast::http::status status;  // not for CLOSE nor STREAM
    const char* type;                   // the Content-Type
    const char* text;                   // TEXT's body
    bool head;                          // the head alone, the body's length in it
    bool keep_alive;                    // the next request read on the same connection
};

// A parser for the next request's head, with its limits.
void serve_limit(ServeParser& parser);

// After each read of a request's bytes: whether it is read whole, or its reading ended in
// `error`. `taken`: what the parser has taken of the request so far, this read's included. The
// parser's own limit holds for what it holds at once, not for the fields it took in an earlier
// read: here the whole request is held to the limit, however its bytes arrive.
bool serve_read_done(boost::beast::error_code& error, const ServeParser& parser, std::size_t taken);

// The answer to what reading a request came to: `error`, or else the request the parser holds.
// `picture`: whether a picture has come yet.
ServeReply serve_reply(boost::beast::error_code error, const ServeRequest& request, bool picture);

// The answer's head, and its body unless for HEAD (`body`: what the path serves).
void serve_response(const ServeReply& reply, const std::string& body, ServeResponse& response);

// The head of the stream's answer: its parts follow until the client goes.
const std::string& serve_stream_head();
