/*
 * Drives the serving module over real loopback sockets and checks the address parser, the answers,
 * the limits on a request and a clean stop. The server runs in a thread of its own, so a picture
 * handed to serve_publish arrives some time later: the tests poll /status.json through
 * served_within before they look at the result. The small client helpers send raw request text and
 * read until the server closes or a deadline passes. Tests on the Serving fixture get a server on
 * a free port and have it stopped afterwards; the plain Serve tests start and stop their own.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "picture/bitmap.h"
#include "serve/serve.h"
#include "serve/serve_address.h"
#include "tests/loopback_port.h"
#include "tests/test_files.h"

namespace {

// The address parsed, its text as a URL has it, and whether only this machine reaches it.
TEST(ServeAddress, ReadsHostAndPort) {
    struct Case {
        const char* given;
        const char* text;  // null: refused
        bool loopback;
    };
    const Case cases[] = {
        {"8080", "127.0.0.1:8080", true},
        {"localhost:80", "127.0.0.1:80", true},
        {"127.1.2.3:65535", "127.1.2.3:65535", true},
        {"0.0.0.0:8080", "0.0.0.0:8080", false},
        {"192.168.1.20:8080", "192.168.1.20:8080", false},
        {"[::1]:8080", "[::1]:8080", true},
        {"[0:0:0:0:0:0:0:1]:1", "[0:0:0:0:0:0:0:1]:1", true},
        {"[::]:8080", "[::]:8080", false},
        {"[fe80::1]:8080", "[fe80::1]:8080", false},
        {"[2001:db8::8:800:200c:417a]:443", "[2001:db8::8:800:200c:417a]:443", false},
        {"0", nullptr, false},
        {"65536", nullptr, false},
        {"80a", nullptr, false},
        {"", nullptr, false},
        {":8080", nullptr, false},
        {"127.0.0.1:", nullptr, false},
        {"127.0.0.256:80", nullptr, false},
        {"127.0.0.01:80", nullptr, false},
        {"127.0.0:80", nullptr, false},
        {"127.0.0.1.1:80", nullptr, false},
        {"example.com:80", nullptr, false},
        {"::1:8080", nullptr, false},
        {"[::1]8080", nullptr, false},
        {"[::1:8080", nullptr, false},
        {"[1::2::3]:80", nullptr, false},
        {"[1:2:3:4:5:6:7:8:9]:80", nullptr, false},
        {"[12345::]:80", nullptr, false},
        {"[:1]:80", nullptr, false},
    };
    for (const Case& c : cases) {
        ServeAddress address;
        const bool parsed = parse_serve_address(c.given, address);
        EXPECT_EQ(parsed, c.text != nullptr) << c.given;
        // The address is read further just when the parse succeeded. The second test also covers a
        // wrongly accepted name, whose null text must not reach EXPECT_STREQ.
        if (!parsed || c.text == nullptr) continue;
        char text[SERVE_HOST_BYTES + 8];
        serve_address_text(address, text);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(address.loopback, c.loopback) << c.given;
    }
}

// Gives a connected descriptor that the caller must close, or -1 when nothing accepts on the port.
// The last test of the file relies on the -1 to show that the listener is gone.
int connect_to(unsigned short port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Everything the server sends until it closes, or until `limit_ms` passes.
std::string read_all(int s, int limit_ms = 5000) {
    std::string got;
    // The deadline is set once, so a server that keeps sending small pieces cannot extend it. On a
    // connection that stays open, such as /stream, this limit is what ends the read.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              end - std::chrono::steady_clock::now())
                                              .count());
        pollfd p{s, POLLIN, 0};
        // A timeout gives 0 and an error -1; both end the loop and keep what has come in so far.
        if (left <= 0 || poll(&p, 1, left) != 1) break;
        char buffer[65536];
        const ssize_t n = recv(s, buffer, sizeof buffer, 0);
        // 0 is an orderly close and a negative count an error such as a reset. The caller gets the
        // same text for either and cannot tell them apart.
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

bool send_all(int s, const std::string& data) {
    std::size_t at = 0;
    while (at < data.size()) {
        // send may take fewer bytes than offered, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would end the whole test program.
        const ssize_t n = send(s, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// One request on a connection of its own, the answer read to its end.
std::string ask(unsigned short port, const std::string& request) {
    const int s = connect_to(port);
    if (s < 0) return "";
    // The result is left unchecked because a server may refuse a request before it has taken all
    // of it; the answer is what the tests judge.
    send_all(s, request);
    std::string answer = read_all(s);
    close(s);
    return answer;
}

// Connection: close asks the server to end the connection after its answer, so that read_all
// returns then and need not wait out its 5 s.
std::string get(unsigned short port, const char* path, const char* method = "GET") {
    return ask(port, std::string(method) + " " + path +
                         " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
}

// The range constructor keeps zero bytes, so whole binary files can be compared with a body.
std::string as_text(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// With no line end in the answer, find gives npos and the whole text is returned; an empty answer
// gives an empty status.
std::string status_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// The body starts 4 bytes past the start of the first blank line's "\r\n\r\n". An answer without
// one gives the same empty text as an answer with no body.
std::string body_of(const std::string& answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

ServedState state_for(long number) {
    ServedState state{};
    state.number = number;
    state.count = 0;
    state.every_ms = 1500;
    state.time_ms = 1700000000123LL;
    // The quotes and the control byte 1 are there to make the JSON writer escape them; the picture
    // test looks for the escaped form.
    std::snprintf(state.port, sizeof state.port, "/dev/ttyS0 \"a\"\x01");
    std::snprintf(state.way, sizeof state.way, "serial port");
    return state;
}

FrameBuffer frame_of(int seed) {
    FrameBuffer frame;
    for (int i = 0; i < FRAME_BYTES; ++i) {
        // The seed shifts the whole pattern, so pictures differ: byte 0 is 101 for seed 1 and 202
        // for seed 2. The i >> 7 term keeps the bytes from repeating every 256: with seed 1, index
        // 256 gives 101 ^ 2 = 103.
        frame.bytes[i] = static_cast<unsigned char>((i * 31 + seed * 101) ^ (i >> 7));
    }
    return frame;
}

// Waits for the picture handed over to be served.
bool served_within(unsigned short port, const char* needle, int limit_ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (std::chrono::steady_clock::now() < end) {
        // Each try is a full request on a new connection. Needles end in a comma so that picture 1
        // is not found in picture 10.
        if (body_of(get(port, "/status.json")).find(needle) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class Serving : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fresh port for each test.
        port = free_loopback_port();
        char text[32];
        std::snprintf(text, sizeof text, "%u", port);
        ASSERT_TRUE(parse_serve_address(text, address));
        ServeFailure failure;
        // A fatal failure here makes the framework skip the test's body, so no test runs against a
        // server that did not start.
        ASSERT_TRUE(serve_start(address, failure)) << failure.system_error;
    }
    // This runs even when SetUp failed, so serve_stop must accept having nothing to stop;
    // AnAddressInUseIsRefused checks that.
    void TearDown() override { serve_stop(); }
    ServeAddress address;
    unsigned short port;
};

TEST_F(Serving, PicturesAreTheFilesARunWritesOnceOneIsIn) {
    // Before the first serve_publish there is no picture to give, so both picture paths answer 503
    // while the page itself already answers 200.
    EXPECT_EQ(status_of(get(port, "/latest.png")), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(status_of(get(port, "/latest.bmp")), "HTTP/1.1 503 Service Unavailable");
    const std::string page = get(port, "/");
    EXPECT_EQ(status_of(page), "HTTP/1.1 200 OK");
    EXPECT_NE(body_of(page).find("<img id=\"picture\""), std::string::npos);
    // Nothing outside the page itself.
    EXPECT_EQ(body_of(page).find("http"), std::string::npos);

    InTemporaryDirectory here;
    for (int k = 1; k <= 2; ++k) {
        const FrameBuffer frame = frame_of(k);
        serve_publish(&frame, state_for(k));
        char needle[32];
        std::snprintf(needle, sizeof needle, "\"picture\":%d,", k);
        // Without this wait the requests below could still get the previous picture, or 503 on the
        // first pass.
        ASSERT_TRUE(served_within(port, needle)) << k;
        ASSERT_TRUE(write_bitmap(frame, "plain.bmp"));
        const std::string bmp = get(port, "/latest.bmp");
        EXPECT_NE(bmp.find("Cache-Control: no-store"), std::string::npos);
        EXPECT_TRUE(body_of(bmp) == as_text(read_file("plain.bmp"))) << k;
        PictureFile file{};
        file.format = PictureFormat::PNG;
        // The reference PNG goes through the same two calls a caller needs: begin_picture fills
        // the file record, and && lets finish_picture run just when that succeeded.
        ASSERT_TRUE(begin_picture("plain.png", file) && finish_picture(file, frame, "plain.png"));
        EXPECT_TRUE(body_of(get(port, "/latest.png")) == as_text(read_file("plain.png"))) << k;
        // HEAD: the same head, no body.
        const std::string head = get(port, "/latest.png", "HEAD");
        EXPECT_EQ(status_of(head), "HTTP/1.1 200 OK");
        EXPECT_EQ(body_of(head), "");
    }
    // A state alone keeps the picture.
    serve_publish(nullptr, state_for(7));
    ASSERT_TRUE(served_within(port, "\"picture\":7,"));
    EXPECT_TRUE(body_of(get(port, "/latest.bmp")).size() == BITMAP_FILE_BYTES);
    const std::string json = body_of(get(port, "/status.json"));
    EXPECT_NE(json.find("\"port\":\"/dev/ttyS0 \\\"a\\\"\\u0001\""), std::string::npos) << json;
    // 1700000000123 ms after the Unix epoch, in UTC, with the last 123 kept as the fraction.
    EXPECT_NE(json.find("\"time\":\"2023-11-14T22:13:20.123Z\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"every_ms\":1500"), std::string::npos) << json;
}

TEST_F(Serving, WhatIsNotAskedRightGetsItsError) {
    const std::string long_path(100 * 1024, 'a');
    const struct {
        std::string request;
        const char* status;
    } cases[] = {
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed"},
        {"DELETE /latest.png HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"GET /../latest.png HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 404 Not Found"},
        {"GET /%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 404 Not Found"},
        {"GET /" + long_path + " HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"GET / HTTP/1.1\r\nHost: x\r\nX: " + long_path + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    };
    // Each request has its own connection, so a refused one cannot disturb the next. Where a
    // request has no Connection: close, the read lasts until the server closes or the 5 s are
    // over.
    for (const auto& c : cases) {
        EXPECT_EQ(status_of(ask(port, c.request)), c.status) << c.request.substr(0, 40);
    }
    // Still serving.
    EXPECT_EQ(status_of(get(port, "/")), "HTTP/1.1 200 OK");
}

// The head's limit holds for the whole head however its bytes arrive: fields the server has read
// before are counted with those still to come.
TEST_F(Serving, AHeadPastTheLimitIsRefusedHoweverItArrives) {
    constexpr std::size_t MOST_HEAD_BYTES = 8 * 1024;
    // A header line of exactly `bytes` bytes, its line end included: "X-a: " takes 5 and "\r\n" 2,
    // hence the 7 taken off. `bytes` must be at least 7, or the unsigned subtraction wraps.
    const auto field = [](char name, std::size_t bytes) {
        return std::string("X-") + name + ": " + std::string(bytes - 7, 'v') + "\r\n";
    };
    const std::string line = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    const struct {
        std::size_t first, second;  // the fields' bytes in each part
        const char* status;
    } cases[] = {
        {6000, 6000, "HTTP/1.1 431 Request Header Fields Too Large"},
        {8000, 8000, "HTTP/1.1 431 Request Header Fields Too Large"},
        {4000, 4000, "HTTP/1.1 200 OK"},
    };
    // Short fields, the whole head sent at once: the first read's fields were not counted.
    for (const std::size_t bytes : {MOST_HEAD_BYTES, MOST_HEAD_BYTES + 1, MOST_HEAD_BYTES + 400}) {
        std::string head = line;
        while (head.size() + 100 + 2 < bytes) head += field('c', 100);
        head += field('d', bytes - 2 - head.size()) + "\r\n";
        ASSERT_EQ(head.size(), bytes);
        // The limit is inclusive: 8192 bytes are accepted and 8193 refused.
        EXPECT_EQ(status_of(ask(port, head)), bytes <= MOST_HEAD_BYTES
                                                  ? "HTTP/1.1 200 OK"
                                                  : "HTTP/1.1 431 Request Header Fields Too Large")
            << bytes;
    }
    for (const auto& c : cases) {
        const int s = connect_to(port);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(send_all(s, line + field('a', c.first)));
        // The first part read alone.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        send_all(s, field('b', c.second) + "\r\n");
        EXPECT_EQ(status_of(read_all(s)), c.status) << c.first << " + " << c.second;
        close(s);
    }
}

TEST_F(Serving, TheStreamGivesEachPictureAsAPart) {
    const int s = connect_to(port);
    ASSERT_GE(s, 0);
    send_all(s, "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
    // The stream stays open, so this read ends by its 300 ms. No picture has been published yet;
    // the head of the answer is what is checked.
    std::string got = read_all(s, 300);
    EXPECT_NE(got.find("Content-Type: multipart/x-mixed-replace; boundary=picture"),
              std::string::npos);
    for (int k = 1; k <= 3; ++k) {
        const FrameBuffer frame = frame_of(10 + k);
        serve_publish(&frame, state_for(k));
        char needle[32];
        std::snprintf(needle, sizeof needle, "\"picture\":%d,", k);
        // Waiting until the server reports this picture keeps the next publish from replacing it
        // before it is taken up.
        ASSERT_TRUE(served_within(port, needle));
        got += read_all(s, 300);
    }
    close(s);
    // Three parts, each a whole PNG of its announced length.
    std::size_t at = 0;
    int parts = 0;
    // `at` is moved past each match, so the next search finds the following part.
    while ((at = got.find("--picture\r\nContent-Type: image/png\r\nContent-Length: ", at)) !=
           std::string::npos) {
        at += std::strlen("--picture\r\nContent-Type: image/png\r\nContent-Length: ");
        const std::size_t length = std::stoul(got.substr(at));
        const std::size_t body = got.find("\r\n\r\n", at) + 4;
        // Guards the substr calls below: the body and its closing line end must lie within what
        // was received.
        ASSERT_LE(body + length + 2, got.size());
        EXPECT_EQ(got.substr(body, 8), "\x89PNG\r\n\x1a\n");
        // A PNG ends with its IEND chunk, whose 4-byte type is followed by a 4-byte checksum, so
        // the type starts 8 bytes before the end.
        EXPECT_EQ(got.substr(body + length - 8, 4), "IEND");
        EXPECT_EQ(got.substr(body + length, 2), "\r\n");
        ++parts;
    }
    EXPECT_EQ(parts, 3);
}

// Every thread but the first blocks every signal, so that each goes to the run's own handler.
TEST_F(Serving, ItsThreadTakesNoSignal) {
    DIR* tasks = opendir("/proc/self/task");
    ASSERT_NE(tasks, nullptr);
    int others = 0;
    while (dirent* entry = readdir(tasks)) {
        // On Linux the first thread's id equals the process id, so this skips that thread along
        // with "." and "..".
        if (entry->d_name[0] == '.' || std::to_string(getpid()) == entry->d_name) continue;
        std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigBlk:", 0) == 0) {
                // Every signal but SIGKILL and SIGSTOP, which none can block; 32 and 33 are the
                // C library's own.
                const unsigned long long blocked =
                    std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16);
                for (int number = 1; number <= 64; ++number) {
                    if (number == SIGKILL || number == SIGSTOP || number == 32 || number == 33) {
                        continue;
                    }
                    // Signal n is bit n - 1 of the mask: SIGINT, 2, is bit 1.
                    EXPECT_TRUE(blocked >> (number - 1) & 1) << "signal " << number;
                }
                ++others;
            }
        }
    }
    closedir(tasks);
    // One more thread than the test's own. This also fails if no thread was found, when the loop
    // above would have checked nothing.
    EXPECT_EQ(others, 1);
}

// The server's sockets are in its thread's table of descriptors alone: the run's table, which
// the clock's calls on the port look up, is not shared with it.
TEST_F(Serving, ItsSocketsAreNoneOfTheRunsDescriptors) {
    // Held open during the count, so that the server has a connection besides its listener while
    // the descriptors are listed.
    const int client = connect_to(port);
    ASSERT_GE(client, 0);
    EXPECT_EQ(status_of(get(port, "/")), "HTTP/1.1 200 OK");
    int sockets = 0;
    DIR* descriptors = opendir("/proc/self/fd");
    ASSERT_NE(descriptors, nullptr);
    while (dirent* entry = readdir(descriptors)) {
        char target[256] = {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        // readlink writes no terminator; the zeroed buffer and the byte held back supply it. Linux
        // shows a socket's link as "socket:[number]".
        if (readlink(path.c_str(), target, sizeof target - 1) > 0 &&
            std::strncmp(target, "socket:", 7) == 0) {
            ++sockets;
        }
    }
    closedir(descriptors);
    EXPECT_EQ(sockets, 1) << "the test's own client alone";
    close(client);
}

TEST(Serve, AnAddressInUseIsRefused) {
    const unsigned short port = free_loopback_port();
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The holder takes the port first, so serve_start must fail and report the system's error
    // number.
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    ServeAddress address;
    ASSERT_TRUE(parse_serve_address(std::to_string(port).c_str(), address));
    ServeFailure failure;
    EXPECT_FALSE(serve_start(address, failure));
    EXPECT_EQ(failure.system_error, EADDRINUSE);
    close(holder);
    serve_stop();  // nothing to stop
}

TEST(Serve, StopClosesEveryConnectionStalledOnesTooWithinASecond) {
    const unsigned short port = free_loopback_port();
    ServeAddress address;
    ASSERT_TRUE(parse_serve_address(std::to_string(port).c_str(), address));
    ServeFailure failure;
    ASSERT_TRUE(serve_start(address, failure));
    const FrameBuffer frame = frame_of(3);
    serve_publish(&frame, state_for(1));
    ASSERT_TRUE(served_within(port, "\"picture\":1,"));
    // Streams that never read, with small buffers so that the server's writes stall; idle
    // connections; one halfway through its headers.
    int sockets[12];
    // Sockets 0 to 5 ask for the stream and are not read until after the stop, 6 to 10 send
    // nothing, and 11 sends a head without its closing blank line.
    for (int i = 0; i < 12; ++i) {
        sockets[i] = connect_to(port);
        ASSERT_GE(sockets[i], 0);
        const int small = 1024;
        setsockopt(sockets[i], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        if (i < 6) send_all(sockets[i], "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
        if (i == 11) send_all(sockets[i], "GET / HTTP/1.1\r\nHost: x\r\nX-Never: ");
    }
    // 28 pictures, 25 ms apart, about 0.7 s in all, give the unread streams time to back up before
    // the stop.
    for (int k = 2; k < 30; ++k) {
        const FrameBuffer next = frame_of(k);
        serve_publish(&next, state_for(k));
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    const auto before = std::chrono::steady_clock::now();
    serve_stop();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_LT(took, 1.0);
    // Each is reset: nothing more to read, at once, not even what was still queued.
    for (int i = 0; i < 12; ++i) {
        // poll reports a hang-up or an error even though just POLLIN is asked for, so a reset
        // connection wakes it too.
        pollfd p{sockets[i], POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 1000), 1) << i;
        std::string rest;
        char buffer[65536];
        ssize_t n;
        // MSG_DONTWAIT keeps a connection left open from blocking the test: recv then fails with
        // EAGAIN, which the check below does not accept.
        while ((n = recv(sockets[i], buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            rest.append(buffer, n);
        EXPECT_TRUE(n == 0 || errno == ECONNRESET) << i << ": " << std::strerror(errno);
        close(sockets[i]);
    }
    EXPECT_LT(connect_to(port), 0) << "nothing listens any more";
}

}  // namespace
