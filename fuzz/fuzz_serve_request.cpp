// The server's request handling (--serve). The input's first two bytes choose how the rest is cut
// into the pieces a client's stream arrives in (any length, two alternating) and whether a
// picture has come yet; the rest is what the client sends. It is read as a connection reads it,
// request after request while the connection is kept, each answer written as the connection
// writes it. What must hold: every answer is a well-formed HTTP/1.1 response (read here by a
// reader of the target's own) with one of the server's statuses; a 200 only for GET or HEAD of
// one of the five paths, as the raw request line names it, compared whole (no `..`, no
// `%2e%2e`, nothing else reaches anything); a HEAD's answer has no body; no head longer than the
// limit is answered but with 431 or 400, and no read asks for more than the limit; and nothing
// is opened on the disk while a request is handled.

#include <dlfcn.h>
#include <fcntl.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "serve/serve_page.h"
#include "serve/serve_request.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

bool handling = false;  // a file opened meanwhile is a property failed

// The client's bytes, in pieces.
struct ClientStream {
    const unsigned char* data;
    std::size_t size;
    std::size_t at;
    std::size_t pieces[2];
    int piece;

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, beast::error_code& error) {
        error = {};
        const std::size_t room = asio::buffer_size(buffers);
        FUZZ_CHECK(room <= MOST_REQUEST_BYTES);
        if (at == size) {
            error = asio::error::eof;
            return 0;
        }
        std::size_t length = pieces[piece] == 0 ? size - at : pieces[piece];
        piece ^= 1;
        if (length > size - at) length = size - at;
        if (length > room) length = room;
        const std::size_t copied = asio::buffer_copy(buffers, asio::buffer(data + at, length));
        at += copied;
        return copied;
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        beast::error_code error;
        const std::size_t n = read_some(buffers, error);
        if (error) throw beast::system_error(error);
        return n;
    }
};

// What the server writes.
struct Written {
    std::string bytes;

    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, beast::error_code& error) {
        error = {};
        const std::size_t before = bytes.size();
        bytes.resize(before + asio::buffer_size(buffers));
        asio::buffer_copy(asio::buffer(&bytes[before], bytes.size() - before), buffers);
        return bytes.size() - before;
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        beast::error_code error;
        return write_some(buffers, error);
    }
};

bool is_token_char(unsigned char c) {
    return c > 0x20 && c < 0x7F && std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

// The answer, read apart from Beast: the status line, headers of token names, the empty line,
// then exactly Content-Length bytes of body (none for HEAD). The headers are kept lowercased.
struct Answer {
    int status;
    std::string headers;  // "\nname: value" each, the name lowercased
    std::string body;
};

std::string header(const Answer& answer, const char* name) {
    const std::string key = std::string("\n") + name + ": ";
    const std::size_t at = answer.headers.find(key);
    if (at == std::string::npos) return "";
    FUZZ_CHECK(answer.headers.find(key, at + 1) == std::string::npos);  // one of each
    const std::size_t from = at + key.size();
    return answer.headers.substr(from, answer.headers.find('\n', from) - from);
}

Answer read_answer(const std::string& bytes, bool head, bool stream) {
    Answer answer{};
    FUZZ_CHECK(bytes.compare(0, 9, "HTTP/1.1 ") == 0 && bytes.size() > 13);
    for (int i = 9; i < 12; ++i) FUZZ_CHECK(bytes[i] >= '0' && bytes[i] <= '9');
    FUZZ_CHECK(bytes[12] == ' ');
    answer.status = std::stoi(bytes.substr(9, 3));
    std::size_t at = bytes.find("\r\n");
    FUZZ_CHECK(at != std::string::npos && at > 13);
    for (std::size_t i = 13; i < at; ++i) FUZZ_CHECK(bytes[i] >= 0x20 && bytes[i] < 0x7F);
    at += 2;
    for (;;) {
        const std::size_t end = bytes.find("\r\n", at);
        FUZZ_CHECK(end != std::string::npos);
        if (end == at) break;
        const std::size_t colon = bytes.find(':', at);
        FUZZ_CHECK(colon != std::string::npos && colon > at && colon < end);
        std::string name;
        for (std::size_t i = at; i < colon; ++i) {
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            FUZZ_CHECK(is_token_char(c));
            name += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        }
        FUZZ_CHECK(bytes[colon + 1] == ' ');
        for (std::size_t i = colon + 2; i < end; ++i)
            FUZZ_CHECK(bytes[i] >= 0x20 && bytes[i] < 0x7F);
        answer.headers += "\n" + name + ": " + bytes.substr(colon + 2, end - colon - 2);
        at = end + 2;
    }
    answer.body = bytes.substr(at + 2);
    FUZZ_CHECK(!header(answer, "content-type").empty());
    FUZZ_CHECK(header(answer, "cache-control") == "no-store");
    if (stream) {
        FUZZ_CHECK(answer.body.empty() && header(answer, "content-length").empty());
        FUZZ_CHECK(header(answer, "content-type") ==
                   std::string("multipart/x-mixed-replace; boundary=") + SERVE_BOUNDARY);
        return answer;
    }
    const std::string length = header(answer, "content-length");
    FUZZ_CHECK(!length.empty() && length.size() < 10 &&
               length.find_first_not_of("0123456789") == std::string::npos);
    if (head) {
        FUZZ_CHECK(answer.body.empty());
    } else {
        FUZZ_CHECK(answer.body.size() == std::stoul(length));
    }
    return answer;
}

// The request as its raw bytes name it, read apart from Beast: the method and the path (the
// target before any '?'), and where the head ends (after its empty line), or npos.
struct RawRequest {
    std::string method;
    std::string path;
    std::size_t head_end;
    bool folded;  // a line of the head that goes on the last (SP or HTAB first)
};

RawRequest read_raw(const unsigned char* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    RawRequest raw{};
    const std::size_t space = text.find(' ');
    raw.method = text.substr(0, space);
    if (space != std::string::npos) {
        const std::size_t end = text.find_first_of(" ?", space + 1);
        raw.path = text.substr(space + 1, end == std::string::npos ? end : end - space - 1);
    }
    raw.head_end = text.find("\r\n\r\n");
    if (raw.head_end != std::string::npos) raw.head_end += 4;
    const std::string head = text.substr(0, raw.head_end);
    raw.folded =
        head.find("\r\n ") != std::string::npos || head.find("\r\n\t") != std::string::npos;
    return raw;
}

const std::string STATUS_BODY = "{\"picture\":0}\n";
const std::string PICTURE_BODY = "\x89PNG picture bytes";

}  // namespace

// Nothing the server does for a request opens a file: any open meanwhile fails the property.
extern "C" int open(const char* path, int flags, ...) {
    FUZZ_CHECK(!handling);
    va_list rest;
    va_start(rest, flags);
    const int mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, int) : 0;
    va_end(rest);
    using Open = int (*)(const char*, int, ...);
    static const Open next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    return next(path, flags, mode);
}
extern "C" int openat(int directory, const char* path, int flags, ...) {
    FUZZ_CHECK(!handling);
    va_list rest;
    va_start(rest, flags);
    const int mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, int) : 0;
    va_end(rest);
    using Openat = int (*)(int, const char*, int, ...);
    static const Openat next = reinterpret_cast<Openat>(dlsym(RTLD_NEXT, "openat"));
    return next(directory, path, flags, mode);
}
extern "C" FILE* fopen(const char* path, const char* mode) {
    FUZZ_CHECK(!handling);
    using Fopen = FILE* (*)(const char*, const char*);
    static const Fopen next = reinterpret_cast<Fopen>(dlsym(RTLD_NEXT, "fopen"));
    return next(path, mode);
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size < 2) return 0;
    ClientStream client{
        data + 2, size - 2, 0, {data[0], static_cast<std::size_t>(data[1] & 0x7F)}, 0};
    const bool picture = (data[1] & 0x80) != 0;
    beast::flat_buffer buffer{MOST_REQUEST_BYTES};
    for (int requests = 0; requests < 64; ++requests) {
        // Where this request's bytes start in the client's stream: what is still in the buffer
        // came before the stream's place.
        const std::size_t start = client.at - buffer.size();
        ServeParser parser;
        serve_limit(parser);
        beast::error_code error;
        handling = true;
        std::size_t taken = 0;
        do {
            taken += http::read_some(client, buffer, parser, error);
        } while (!serve_read_done(error, parser, taken));
        FUZZ_CHECK(buffer.size() <= MOST_REQUEST_BYTES);
        const ServeReply reply = serve_reply(error, parser.get(), picture);
        if (reply.what == Served::CLOSE) {
            // Only at the stream's end with nothing of a request begun.
            FUZZ_CHECK(client.at == client.size);
            handling = false;
            break;
        }
        const bool stream = reply.what == Served::STREAM;
        Written written;
        if (stream) {
            written.bytes = serve_stream_head();
        } else {
            std::string body = reply.what == Served::TEXT     ? reply.text
                               : reply.what == Served::PAGE   ? SERVE_PAGE
                               : reply.what == Served::STATUS ? STATUS_BODY
                                                              : PICTURE_BODY;
            ServeResponse response;
            serve_response(reply, body, response);
            http::write(written, response, error);
            FUZZ_CHECK(!error);
        }
        handling = false;
        const RawRequest raw = read_raw(client.data + start, client.size - start);
        const Answer answer = read_answer(written.bytes, reply.head, stream);
        const int status = answer.status;
        FUZZ_CHECK(status == 200 || status == 400 || status == 404 || status == 405 ||
                   status == 413 || status == 431 || status == 503);
        FUZZ_CHECK((header(answer, "allow") == "GET, HEAD") == (status == 405));
        const bool asked = raw.method == "GET" || raw.method == "HEAD";
        // An answer to a request read whole: its head within the limit and named by its line.
        if (status != 400 && status != 413 && status != 431) {
            FUZZ_CHECK(raw.head_end != std::string::npos && raw.head_end <= MOST_REQUEST_BYTES);
            FUZZ_CHECK(asked == (status != 405));
            FUZZ_CHECK(reply.head == (raw.method == "HEAD"));
        }
        // Refused as too long: the head's end not within the limit, or past it with what the
        // parser took after it (a chunked request's end), or a field folded over lines (the
        // parser joins them in a buffer of 4 KiB).
        if (status == 431) {
            FUZZ_CHECK(raw.head_end == std::string::npos || raw.head_end > MOST_REQUEST_BYTES ||
                       taken > MOST_REQUEST_BYTES || raw.folded);
        }
        const char* served = reply.what == Served::PAGE     ? "/"
                             : reply.what == Served::STATUS ? "/status.json"
                             : reply.what == Served::PNG    ? "/latest.png"
                             : reply.what == Served::BMP    ? "/latest.bmp"
                             : reply.what == Served::STREAM ? "/stream"
                                                            : nullptr;
        FUZZ_CHECK((status == 200) == (served != nullptr));
        if (served != nullptr) FUZZ_CHECK(asked && raw.path == served);
        if (status == 503) {
            FUZZ_CHECK(!picture && asked &&
                       (raw.path == "/latest.png" || raw.path == "/latest.bmp"));
        }
        if (status == 404) {
            for (const char* path : {"/", "/status.json", "/latest.png", "/latest.bmp", "/stream"})
                FUZZ_CHECK(raw.path != path);
        }
        const bool close = header(answer, "connection") == "close";
        FUZZ_CHECK(close == !reply.keep_alive);
        if (!reply.keep_alive || stream) break;
    }
    return 0;
}
