#include "serve/serve.h"

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/run_end.h"
#include "picture/bitmap.h"
#include "picture/png.h"
#include "serve/serve_page.h"
#include "serve/serve_request.h"
#include "serve/serve_thread.h"

// The one room that takes from the heap: Asio's and Beast's buffers, and the pictures as served.

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Beyond these a new connection is closed as soon as it is accepted; the capture goes on.
constexpr int MOST_CONNECTIONS = 64;
// A request's whole head, or the wait for the next one, and each write.
constexpr std::chrono::seconds READ_LIMIT{10};
constexpr std::chrono::seconds WRITE_LIMIT{10};
// After the last answer, what the client still sends is dropped for so long, or so much.
constexpr std::chrono::seconds LINGER_LIMIT{2};
constexpr std::size_t MOST_LINGER_BYTES = 256 * 1024;
// How often the server's thread looks for a picture handed over.
constexpr std::chrono::milliseconds LOOK_EVERY{20};

// The hand-over: three slots, one the run's to fill, one the server's to read, one between them
// that the two swap for theirs with one atomic exchange each. Neither side ever waits.
struct Handed {
    FrameBuffer frame;
    long frames;  // how many frames were handed over, this one included: 0 for none yet
    ServedState state;
};
constexpr int FRESH = 4;  // on the slot between: filled since the server last took it
Handed slots[3];
int back = 0;                 // the run's
int front = 1;                // the server's
std::atomic<int> between{2};  // neither's, and whether it is fresh
FrameBuffer last_frame;       // the run's last frame, handed on with each state
long frames_handed = 0;
std::atomic<bool> serving{false};

void hand_over(const FrameBuffer* frame, const ServedState& state) {
    Handed& slot = slots[back];
    if (frame != nullptr) {
        last_frame = *frame;
        ++frames_handed;
    }
    if (frames_handed > 0) slot.frame = last_frame;
    slot.frames = frames_handed;
    slot.state = state;
    back = between.exchange(back | FRESH, std::memory_order_acq_rel) & 3;
}

bool take_over() {
    if ((between.load(std::memory_order_acquire) & FRESH) == 0) return false;
    front = between.exchange(front, std::memory_order_acq_rel) & 3;
    return true;
}

using Bytes = std::shared_ptr<const std::string>;

struct Connection;

// What the server holds: declared first, the connections' list outlives the io_context, whose
// end destroys the connections still waiting in it.
struct Server {
    std::set<Connection*> connections;
    Bytes png;
    Bytes bmp;
    long frames = 0;  // the last frames' count encoded
    ServedState state{};
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer look{io};
};
Server* server = nullptr;

void look_for_pictures();

std::string json_text(const char* text) {
    std::string out = "\"";
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\') {
            out += '\\';
            out += static_cast<char>(*c);
        } else if (*c < 0x20 || *c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", *c);
            out += escaped;
        } else {
            out += static_cast<char>(*c);
        }
    }
    return out + "\"";
}

// "2027-01-04T17:55:42.125Z", or null before the first picture.
std::string json_time(long long time_ms) {
    if (time_ms <= 0) return "null";
    const std::time_t seconds = static_cast<std::time_t>(time_ms / 1000);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[40];
    const int length =
        static_cast<int>(std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc));
    std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ".%03dZ",
                  static_cast<int>(time_ms % 1000));
    return "\"" + std::string(text) + "\"";
}

std::string status_json(const ServedState& state) {
    std::string json = "{\"picture\":" + std::to_string(state.number);
    json += ",\"pictures\":" + std::to_string(state.count);
    json += ",\"time\":" + json_time(state.time_ms);
    json += ",\"every_ms\":" + std::to_string(state.every_ms);
    json += ",\"port\":" + json_text(state.port);
    json += ",\"way\":" + json_text(state.way);
    json += ",\"warnings\":[";
    if (state.warning[0] != '\0') json += json_text(state.warning);
    return json + "]}\n";
}

struct Connection : std::enable_shared_from_this<Connection> {
    beast::tcp_stream stream;
    beast::flat_buffer buffer{MOST_REQUEST_BYTES};
    std::optional<http::request_parser<http::empty_body>> parser;
    std::size_t taken = 0;  // what the parser took of the request being read
    std::shared_ptr<http::response<http::string_body>> response;
    bool streaming = false;
    bool writing = false;
    long frames_sent = 0;
    std::string part_head;
    Bytes part;

    explicit Connection(tcp::socket socket) : stream(std::move(socket)) {
        server->connections.insert(this);
    }
    ~Connection() { server->connections.erase(this); }

    void close() {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.socket().close(ignored);
    }

    // After the last answer: the rest of what the client sends is read and dropped for a while,
    // so that closing with it unread does not reset the connection before the client has read
    // the answer (a request too long, above all).
    void linger() {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        buffer.consume(buffer.size());
        stream.expires_after(LINGER_LIMIT);
        drain(0);
    }

    void drain(std::size_t dropped) {
        stream.async_read_some(
            buffer.prepare(MOST_REQUEST_BYTES),
            [self = shared_from_this(), dropped](beast::error_code error, std::size_t bytes) {
                if (error || dropped + bytes > MOST_LINGER_BYTES) {
                    self->close();
                    return;
                }
                self->drain(dropped + bytes);
            });
    }

    // At the run's end: reset, so that no picture still queued for a stalled client keeps the
    // connection open after the program.
    void reset() {
        beast::error_code ignored;
        stream.socket().set_option(asio::socket_base::linger(true, 0), ignored);
        stream.socket().close(ignored);
    }

    void read_request() {
        parser.emplace();
        serve_limit(*parser);
        taken = 0;
        stream.expires_after(READ_LIMIT);
        read_more();
    }

    // Read by parts, so that the whole request is counted against its limit.
    void read_more() {
        http::async_read_some(
            stream, buffer, *parser,
            [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
                self->taken += bytes;
                if (serve_read_done(error, *self->parser, self->taken)) {
                    self->on_request(error);
                } else {
                    self->read_more();
                }
            });
    }

    void on_request(beast::error_code error) {
        const ServeReply reply = serve_reply(error, parser->get(), server->png != nullptr);
        switch (reply.what) {
            case Served::CLOSE:
                close();
                return;
            case Served::TEXT:
                answer(reply, reply.text);
                return;
            case Served::PAGE:
                answer(reply, SERVE_PAGE);
                return;
            case Served::STATUS:
                answer(reply, status_json(server->state));
                return;
            case Served::PNG:
                answer(reply, *server->png);
                return;
            case Served::BMP:
                answer(reply, *server->bmp);
                return;
            case Served::STREAM:
                start_stream(reply.head);
                return;
        }
    }

    void answer(const ServeReply& reply, const std::string& body) {
        response = std::make_shared<http::response<http::string_body>>();
        serve_response(reply, body, *response);
        stream.expires_after(WRITE_LIMIT);
        http::async_write(stream, *response,
                          [self = shared_from_this(), keep_alive = reply.keep_alive](
                              beast::error_code error, std::size_t) {
                              if (error) {
                                  self->close();
                                  return;
                              }
                              if (!keep_alive) {
                                  self->linger();
                                  return;
                              }
                              self->read_request();
                          });
    }

    // The stream's head, then a part for each picture as it comes, until the client goes.
    void start_stream(bool head) {
        part = std::make_shared<const std::string>(serve_stream_head());
        streaming = !head;
        writing = true;
        stream.expires_after(WRITE_LIMIT);
        asio::async_write(stream, asio::buffer(*part),
                          [self = shared_from_this(), head](beast::error_code error, std::size_t) {
                              self->writing = false;
                              if (error || head) {
                                  self->close();
                                  return;
                              }
                              self->send_part();
                              self->watch_for_close();
                          });
    }

    // A client that goes away says so by its end of the stream; anything it sends is dropped.
    void watch_for_close() {
        stream.socket().async_read_some(
            buffer.prepare(512), [self = shared_from_this()](beast::error_code error, std::size_t) {
                if (error) {
                    self->streaming = false;
                    self->close();
                    return;
                }
                self->watch_for_close();
            });
    }

    // The newest picture, unless one is still being written: a slow client loses pictures.
    void send_part() {
        if (!streaming || writing || !server->png || frames_sent == server->frames) return;
        frames_sent = server->frames;
        part = server->png;
        part_head =
            std::string("--") + SERVE_BOUNDARY +
            "\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(part->size()) +
            "\r\n\r\n";
        static const char part_end[] = "\r\n";
        const std::array<asio::const_buffer, 3> buffers{
            asio::buffer(part_head), asio::buffer(*part), asio::buffer(part_end, 2)};
        writing = true;
        stream.expires_after(WRITE_LIMIT);
        asio::async_write(stream, buffers,
                          [self = shared_from_this()](beast::error_code error, std::size_t) {
                              self->writing = false;
                              if (error) {
                                  self->streaming = false;
                                  self->close();
                                  return;
                              }
                              self->send_part();
                          });
    }
};

void accept_next() {
    server->acceptor.async_accept([](beast::error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted) return;
        if (!error) {
            if (static_cast<int>(server->connections.size()) >= MOST_CONNECTIONS) {
                beast::error_code ignored;
                socket.close(ignored);
            } else {
                std::make_shared<Connection>(std::move(socket))->read_request();
            }
        }
        accept_next();
    });
}

// A picture handed over is made into the files as -o would write them, once, for every client.
void encode(const Handed& handed) {
    server->state = handed.state;
    if (handed.frames == server->frames || handed.frames == 0) return;
    static unsigned char png[PNG_MOST_BYTES];
    static unsigned char bmp[BITMAP_FILE_BYTES];
    const int png_length = png_bytes(handed.frame, png);
    bitmap_bytes(handed.frame, bmp);
    if (png_length == 0) return;
    server->png = std::make_shared<const std::string>(reinterpret_cast<const char*>(png),
                                                      static_cast<std::size_t>(png_length));
    server->bmp =
        std::make_shared<const std::string>(reinterpret_cast<const char*>(bmp), sizeof bmp);
    server->frames = handed.frames;
    // A copy of the list: a client that has gone is removed meanwhile.
    const std::set<Connection*> connections = server->connections;
    for (Connection* connection : connections) connection->send_part();
}

void look_for_pictures() {
    if (take_over()) encode(slots[front]);
    server->look.expires_after(LOOK_EVERY);
    server->look.async_wait([](beast::error_code error) {
        if (!error) look_for_pictures();
    });
}

// The address the thread is to bind, and what came of it: every descriptor of the server's is
// opened on its own thread, none in the run's.
ServeAddress asked{};
std::atomic<int> bound{0};  // 0 while binding, 1 bound, -1 not
int bind_error = 0;

bool bind_address() {
    beast::error_code error;
    const asio::ip::address ip = asio::ip::make_address(asked.host, error);
    const tcp::endpoint endpoint{ip, asked.port};
    if (!error) server->acceptor.open(endpoint.protocol(), error);
#ifndef _WIN32
    // A port left in TIME_WAIT by the last run is taken again; one another program listens on
    // is still refused. (On Windows the same option would take a port from a listening program.)
    if (!error) server->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
#endif
    if (!error && ip.is_v6()) server->acceptor.set_option(asio::ip::v6_only(true), error);
    if (!error) server->acceptor.bind(endpoint, error);
    if (!error) server->acceptor.listen(asio::socket_base::max_listen_connections, error);
    bind_error = error.value();
    return !error;
}

void run_server(void*) {
    server = new Server;
    const bool ready = bind_address();
    if (ready) {
        look_for_pictures();
        accept_next();
    }
    bound = ready ? 1 : -1;
    if (ready) server->io.run();
    // Here, where they were opened: the sockets still open are closed with the io_context.
    delete server;
    server = nullptr;
}

void stop_step(void*) { serve_stop(); }

}  // namespace

bool serve_start(const ServeAddress& address, ServeFailure& failure) {
    failure = ServeFailure{0};
    back = 0;
    front = 1;
    between = 2;
    frames_handed = 0;
    asked = address;
    bound = 0;
    if (!serve_thread_start(run_server, nullptr)) return false;
    // A few milliseconds, before any file or port is opened.
    while (bound.load() == 0) serve_thread_nap();
    if (bound.load() < 0) {
        serve_thread_join();
        failure.system_error = bind_error;
        return false;
    }
    serving = true;
    run_end_register(stop_step, nullptr);
    return true;
}

void serve_publish(const FrameBuffer* frame, const ServedState& state) {
    if (!serving.load(std::memory_order_relaxed)) return;
    hand_over(frame, state);
}

void serve_stop() {
    if (!serving.exchange(false)) return;
    run_end_unregister(stop_step, nullptr);
    // On the server's thread, which owns every socket: each closed, stalled ones too, at once.
    asio::post(server->io, [] {
        beast::error_code ignored;
        server->acceptor.close(ignored);
        server->look.cancel();
        const std::set<Connection*> connections = server->connections;
        for (Connection* connection : connections) connection->reset();
        server->io.stop();
    });
    serve_thread_join();
}
