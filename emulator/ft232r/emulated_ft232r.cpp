// An emulated FTDI FT232R adapter with the capture device behind it, offered to QEMU as a USB
// device over usbredir: this program is the usb-host side, QEMU's usb-redir device the guest's.
//
//   emulated_ft232r --socket PATH [--stream FILE] [--tail 0|1] [--lines cts|dsr|ri|dcd|all|rotate]
//                   [--report FILE] [--unplug-at EDGE] [--mark-at EDGE --mark FILE]
//                   [--delay-us MICROSECONDS]
//
// EMULATED_FT232R_DEBUG set in the environment logs the usbredir parser's every message.
//
// It listens on the Unix socket PATH, takes one connection (QEMU's chardev) and serves it until
// QEMU goes away, then writes its report. --delay-us holds back every transfer's completion by
// that long after its request (a real bus's round trip); a bulk-IN transfer completes when it is
// full, or with a short packet when the chip's latency timer runs out, as on the chip.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

extern "C" {
#include <usbredirparser.h>
}

#include "emulator/ft232r/ft232r_chip.h"

namespace {

constexpr std::uint8_t EP_IN = 0x81;
constexpr std::uint8_t EP_OUT = 0x02;
constexpr int DATA_PER_PACKET = CHIP_PACKET_BYTES - CHIP_STATUS_BYTES;

const std::uint8_t DEVICE_DESCRIPTOR[] = {
    18,   1,    0x00, 0x02, 0, 0, 0, 8,  // USB 2.0, vendor-specific at the interface, EP0 of 8
    0x03, 0x04, 0x01, 0x60,              // 0403:6001
    0x00, 0x06,                          // bcdDevice 6.00: an FT232R
    1,    2,    3,    1};
const std::uint8_t CONFIG_DESCRIPTOR[] = {
    9,    2,    32,     0,  1,
    1,    0,    0xA0,   45,  // bus powered, remote wake-up, 90 mA
    9,    4,    0,      0,  2,
    0xFF, 0xFF, 0xFF,   2,  // one interface, two endpoints
    7,    5,    EP_IN,  2,  CHIP_PACKET_BYTES,
    0,    0,  // bulk IN
    7,    5,    EP_OUT, 2,  CHIP_PACKET_BYTES,
    0,    0};  // bulk OUT
const char* const STRINGS[] = {nullptr, "FTDI", "FT232R USB UART", "EMU0CAP1"};

struct Reply {
    long long due_ns;
    enum { CONTROL, BULK, CONFIGURATION, ALT_SETTING } kind;
    std::uint64_t id;
    usb_redir_control_packet_header control;
    usb_redir_bulk_packet_header bulk;
    std::uint8_t status;
    std::uint8_t value;
    std::vector<std::uint8_t> data;
};

struct PendingOut {
    std::uint64_t id;
    usb_redir_bulk_packet_header header;
    std::vector<std::uint8_t> data;
    std::size_t taken;
    long long arrived_ns;
};

struct PendingIn {
    std::uint64_t id;
    usb_redir_bulk_packet_header header;
    int length;
    std::vector<std::uint8_t> data;
    long long arrived_ns;
};

struct Host {
    usbredirparser* parser = nullptr;
    int fd = -1;
    long long delay_ns = 0;
    bool connected = false;
    bool disconnect_sent = false;
    int configuration = 1;
    std::deque<PendingOut> outs;
    std::deque<PendingIn> ins;
    std::deque<Reply> replies;     // in order of due time: every reply has the same delay
    long long last_packet_ns = 0;  // for the latency timer
    long long control_transfers = 0;
    long long bulk_out_transfers = 0, bulk_in_transfers = 0;
    long long bulk_out_packets = 0, bulk_in_packets = 0;
    long long bulk_out_bytes = 0, bulk_in_bytes = 0;
    const char* report = nullptr;
};

Host host;
volatile sig_atomic_t stopping = 0;

long long now_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// A transfer's reply, due a round trip after its request came in (or now, if that is past), kept
// in order of due time.
void schedule(Reply reply, long long arrived_ns) {
    const long long now = now_ns();
    reply.due_ns = arrived_ns + host.delay_ns < now ? now : arrived_ns + host.delay_ns;
    auto at = host.replies.end();
    while (at != host.replies.begin() && (at - 1)->due_ns > reply.due_ns) --at;
    host.replies.insert(at, std::move(reply));
}

void queue_reply(Reply reply) { schedule(std::move(reply), now_ns()); }

int transfer_length(const usb_redir_bulk_packet_header& header) {
    return header.length | (header.length_high << 16);
}

void finish_in(PendingIn& in) {
    Reply reply{};
    reply.kind = Reply::BULK;
    reply.id = in.id;
    reply.bulk = in.header;
    reply.bulk.status = usb_redir_success;
    reply.bulk.length = static_cast<std::uint16_t>(in.data.size() & 0xFFFF);
    reply.bulk.length_high = static_cast<std::uint16_t>(in.data.size() >> 16);
    reply.data = std::move(in.data);
    host.bulk_in_bytes += static_cast<long long>(reply.data.size());
    ++host.bulk_in_transfers;
    schedule(std::move(reply), in.arrived_ns);
}

void append_packet(PendingIn& in, int most_data) {
    std::uint8_t packet[CHIP_PACKET_BYTES];
    const int bytes = chip_give_in(packet, most_data);
    in.data.insert(in.data.end(), packet, packet + bytes);
    ++host.bulk_in_packets;
    host.last_packet_ns = now_ns();
}

// Moves the chip along: OUT bytes into it as far as it takes them, full IN packets out of it,
// and the latency timer's short packet when it runs out.
void pump() {
    if (chip_unplugged()) return;
    bool moved = true;
    while (moved) {
        moved = false;
        while (!host.outs.empty()) {
            PendingOut& out = host.outs.front();
            const int left = static_cast<int>(out.data.size() - out.taken);
            const int took = chip_take_out(out.data.data() + out.taken, left);
            out.taken += static_cast<std::size_t>(took);
            if (took > 0) moved = true;
            if (out.taken < out.data.size()) break;
            Reply reply{};
            reply.kind = Reply::BULK;
            reply.id = out.id;
            reply.bulk = out.header;
            reply.bulk.status = usb_redir_success;
            schedule(std::move(reply), out.arrived_ns);
            host.outs.pop_front();
        }
        while (!host.ins.empty() && chip_in_waiting() >= DATA_PER_PACKET) {
            PendingIn& in = host.ins.front();
            if (static_cast<int>(in.data.size()) + CHIP_PACKET_BYTES > in.length) break;
            append_packet(in, DATA_PER_PACKET);
            moved = true;
            if (static_cast<int>(in.data.size()) + CHIP_PACKET_BYTES > in.length) {
                finish_in(in);
                host.ins.pop_front();
            }
        }
    }
    if (!host.ins.empty() && now_ns() - host.last_packet_ns >= chip_latency_ms() * 1000000LL) {
        PendingIn& in = host.ins.front();
        append_packet(in, DATA_PER_PACKET);  // short: fewer than 62 bytes wait for the timer
        finish_in(in);
        host.ins.pop_front();
        pump();
    }
}

void send_due_replies() {
    const long long now = now_ns();
    while (!host.replies.empty() && host.replies.front().due_ns <= now) {
        Reply& r = host.replies.front();
        switch (r.kind) {
            case Reply::CONTROL:
                usbredirparser_send_control_packet(host.parser, r.id, &r.control,
                                                   r.data.empty() ? nullptr : r.data.data(),
                                                   static_cast<int>(r.data.size()));
                break;
            case Reply::BULK:
                usbredirparser_send_bulk_packet(host.parser, r.id, &r.bulk,
                                                r.data.empty() ? nullptr : r.data.data(),
                                                static_cast<int>(r.data.size()));
                break;
            case Reply::CONFIGURATION: {
                usb_redir_configuration_status_header status{r.status, r.value};
                usbredirparser_send_configuration_status(host.parser, r.id, &status);
                break;
            }
            case Reply::ALT_SETTING: {
                usb_redir_alt_setting_status_header status{r.status, 0, r.value};
                usbredirparser_send_alt_setting_status(host.parser, r.id, &status);
                break;
            }
        }
        host.replies.pop_front();
    }
}

void unplug() {
    if (host.disconnect_sent) return;
    host.disconnect_sent = true;
    host.outs.clear();
    host.ins.clear();
    host.replies.clear();
    usbredirparser_send_device_disconnect(host.parser);
}

// Standard requests: descriptors and the few that usb-redir passes on.
int standard_request(const usb_redir_control_packet_header& h, std::uint8_t* reply) {
    if (h.requesttype == 0x80 && h.request == 6) {  // GET_DESCRIPTOR
        const int type = h.value >> 8, index = h.value & 0xFF;
        const std::uint8_t* source = nullptr;
        int size = 0;
        std::uint8_t string[2 + 2 * 64];
        if (type == 1) {
            source = DEVICE_DESCRIPTOR;
            size = sizeof DEVICE_DESCRIPTOR;
        } else if (type == 2) {
            source = CONFIG_DESCRIPTOR;
            size = sizeof CONFIG_DESCRIPTOR;
        } else if (type == 3 && index == 0) {
            const std::uint8_t languages[] = {4, 3, 0x09, 0x04};
            std::memcpy(string, languages, sizeof languages);
            source = string;
            size = sizeof languages;
        } else if (type == 3 && index < 4) {
            const char* text = STRINGS[index];
            size = 2;
            for (const char* c = text; *c != '\0'; ++c) {
                string[size++] = static_cast<std::uint8_t>(*c);
                string[size++] = 0;
            }
            string[0] = static_cast<std::uint8_t>(size);
            string[1] = 3;
            source = string;
        } else {
            return -1;
        }
        const int count = size < h.length ? size : h.length;
        std::memcpy(reply, source, static_cast<std::size_t>(count));
        return count;
    }
    if (h.requesttype == 0x80 && h.request == 0 && h.length >= 2) {  // GET_STATUS
        reply[0] = 0;
        reply[1] = 0;
        return 2;
    }
    if ((h.requesttype == 0x00 || h.requesttype == 0x02) && (h.request == 1 || h.request == 3)) {
        return 0;  // CLEAR_FEATURE, SET_FEATURE
    }
    chip_note_unknown("standard", h.request, h.value, h.index);
    return -1;
}

void on_hello(void*, usb_redir_hello_header* hello) {
    std::fprintf(stderr, "emulated FT232R: peer %s\n", hello->version);
    usb_redir_interface_info_header interfaces{};
    interfaces.interface_count = 1;
    interfaces.interface_class[0] = 0xFF;
    interfaces.interface_subclass[0] = 0xFF;
    interfaces.interface_protocol[0] = 0xFF;
    usbredirparser_send_interface_info(host.parser, &interfaces);
    usb_redir_ep_info_header endpoints{};
    for (int i = 0; i < 32; ++i) endpoints.type[i] = usb_redir_type_invalid;
    endpoints.type[0] = endpoints.type[16] = usb_redir_type_control;
    endpoints.max_packet_size[0] = endpoints.max_packet_size[16] = 8;
    endpoints.type[(EP_IN & 0x0F) | 0x10] = usb_redir_type_bulk;  // IN endpoints are 16 and up
    endpoints.max_packet_size[(EP_IN & 0x0F) | 0x10] = CHIP_PACKET_BYTES;
    endpoints.type[EP_OUT & 0x0F] = usb_redir_type_bulk;
    endpoints.max_packet_size[EP_OUT & 0x0F] = CHIP_PACKET_BYTES;
    usbredirparser_send_ep_info(host.parser, &endpoints);
    usb_redir_device_connect_header device{};
    device.speed = usb_redir_speed_full;
    device.vendor_id = 0x0403;
    device.product_id = 0x6001;
    device.device_version_bcd = 0x0600;
    usbredirparser_send_device_connect(host.parser, &device);
    host.connected = true;
}

// After an unplug nothing answers: a request's data is dropped.
bool gone(std::uint8_t* data) {
    if (!host.disconnect_sent) return false;
    if (data != nullptr) usbredirparser_free_packet_data(host.parser, data);
    return true;
}

void on_control(void*, std::uint64_t id, usb_redir_control_packet_header* h, std::uint8_t* data,
                int data_len) {
    if (gone(data)) return;
    ++host.control_transfers;
    Reply reply{};
    reply.kind = Reply::CONTROL;
    reply.id = id;
    reply.control = *h;
    std::uint8_t answer[256] = {};
    int answered;
    if ((h->requesttype & 0x60) == 0x40) {  // vendor
        answered =
            chip_vendor_request(h->requesttype, h->request, h->value, h->index, h->length, answer);
    } else {
        answered = standard_request(*h, answer);
    }
    if (answered < 0) {
        reply.control.status = usb_redir_stall;
        reply.control.length = 0;
    } else {
        reply.control.status = usb_redir_success;
        if (h->requesttype & 0x80) {
            reply.data.assign(answer, answer + answered);
            reply.control.length = static_cast<std::uint16_t>(answered);
        }
    }
    if (data != nullptr) usbredirparser_free_packet_data(host.parser, data);
    (void)data_len;
    queue_reply(std::move(reply));
    pump();
    if (chip_unplugged()) unplug();
}

void on_bulk(void*, std::uint64_t id, usb_redir_bulk_packet_header* h, std::uint8_t* data,
             int data_len) {
    if (gone(data)) return;
    const long long now = now_ns();
    if (h->endpoint == EP_OUT) {
        ++host.bulk_out_transfers;
        host.bulk_out_packets += (data_len + CHIP_PACKET_BYTES - 1) / CHIP_PACKET_BYTES;
        host.bulk_out_bytes += data_len;
        PendingOut out{id, *h, std::vector<std::uint8_t>(data, data + data_len), 0, now};
        host.outs.push_back(std::move(out));
    } else if (h->endpoint == EP_IN) {
        if (host.ins.empty() && chip_in_waiting() == 0) {
            // The timer counts from when the host is there to be answered.
            if (now - host.last_packet_ns > chip_latency_ms() * 1000000LL) {
                host.last_packet_ns = now;
            }
        }
        PendingIn in{id, *h, transfer_length(*h), {}, now};
        host.ins.push_back(std::move(in));
    } else {
        chip_note_unknown("bulk endpoint", h->endpoint, 0, 0);
        Reply reply{};
        reply.kind = Reply::BULK;
        reply.id = id;
        reply.bulk = *h;
        reply.bulk.status = usb_redir_stall;
        queue_reply(std::move(reply));
    }
    if (data != nullptr) usbredirparser_free_packet_data(host.parser, data);
    pump();
    if (chip_unplugged()) unplug();
}

// A cancelled transfer is answered at once, ahead of the others.
void answer_cancelled(std::uint64_t id, const usb_redir_bulk_packet_header& header) {
    Reply reply{};
    reply.kind = Reply::BULK;
    reply.id = id;
    reply.bulk = header;
    reply.bulk.status = usb_redir_cancelled;
    reply.bulk.length = 0;
    reply.bulk.length_high = 0;
    reply.due_ns = now_ns();
    host.replies.push_front(std::move(reply));
}

// Takes transfer `id` out of `pending`, answering it as cancelled; false when it is not there.
template <typename Pending>
bool cancel_from(Pending& pending, std::uint64_t id) {
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->id == id) {
            answer_cancelled(id, it->header);
            pending.erase(it);
            return true;
        }
    }
    return false;
}

void on_cancel(void*, std::uint64_t id) {
    if (cancel_from(host.ins, id) || cancel_from(host.outs, id)) return;
    // Already answered, or queued to be: its reply stands.
}

void answer_configuration(std::uint64_t id) {
    Reply reply{};
    reply.kind = Reply::CONFIGURATION;
    reply.id = id;
    reply.status = usb_redir_success;
    reply.value = static_cast<std::uint8_t>(host.configuration);
    queue_reply(std::move(reply));
}

void on_set_configuration(void*, std::uint64_t id, usb_redir_set_configuration_header* h) {
    host.configuration = h->configuration;
    answer_configuration(id);
}

void on_get_configuration(void*, std::uint64_t id) { answer_configuration(id); }

void on_set_alt(void*, std::uint64_t id, usb_redir_set_alt_setting_header* h) {
    Reply reply{};
    reply.kind = Reply::ALT_SETTING;
    reply.id = id;
    reply.status = h->alt == 0 ? usb_redir_success : usb_redir_stall;
    reply.value = 0;
    queue_reply(std::move(reply));
}

void on_get_alt(void*, std::uint64_t id, usb_redir_get_alt_setting_header*) {
    Reply reply{};
    reply.kind = Reply::ALT_SETTING;
    reply.id = id;
    reply.status = usb_redir_success;
    reply.value = 0;
    queue_reply(std::move(reply));
}

void on_reset(void*) {
    host.outs.clear();
    host.ins.clear();
    chip_vendor_request(0x40, 0x00, 0, 0, 0, nullptr);
}

// After an unplug the peer acknowledges; nothing more to do.
void on_disconnect_ack(void*) {}

void on_filter(void*, usbredirfilter_rule* rules, int) { free(rules); }

void on_log(void*, int level, const char* message) {
    static const bool debugging = std::getenv("EMULATED_FT232R_DEBUG") != nullptr;
    if (level <= usbredirparser_warning || debugging) {
        std::fprintf(stderr, "usbredir: %s\n", message);
    }
}

int on_read(void*, std::uint8_t* data, int count) {
    const ssize_t got = read(host.fd, data, static_cast<std::size_t>(count));
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    if (got <= 0) return -1;  // QEMU has gone
    return static_cast<int>(got);
}

int on_write(void*, std::uint8_t* data, int count) {
    const ssize_t wrote = write(host.fd, data, static_cast<std::size_t>(count));
    if (wrote < 0 && (errno == EAGAIN || errno == EINTR)) return 0;  // the rest goes later
    return wrote < 0 ? -1 : static_cast<int>(wrote);
}

void on_signal(int) { stopping = 1; }

const char* option(int argc, char** argv, const char* name, const char* fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const char* socket_path = option(argc, argv, "--socket", nullptr);
    if (socket_path == nullptr) {
        std::fprintf(stderr, "usage: emulated_ft232r --socket PATH [options]\n");
        return 2;
    }
    ChipSettings settings;
    settings.stream = option(argc, argv, "--stream", nullptr);
    settings.tail = std::atoi(option(argc, argv, "--tail", "0")) != 0 ? 1 : 0;
    settings.lines = option(argc, argv, "--lines", "cts");
    settings.unplug_at = std::atol(option(argc, argv, "--unplug-at", "-1"));
    settings.mark_at = std::atol(option(argc, argv, "--mark-at", "-1"));
    settings.mark = option(argc, argv, "--mark", nullptr);
    host.delay_ns = std::atoll(option(argc, argv, "--delay-us", "0")) * 1000LL;
    host.report = option(argc, argv, "--report", nullptr);
    chip_start(settings);

    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    signal(SIGPIPE, SIG_IGN);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path);
    unlink(socket_path);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0) {
        std::perror("emulated FT232R: listen");
        return 1;
    }
    // Non-blocking: the parser reads until there is nothing more to read.
    host.fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    close(listener);
    unlink(socket_path);
    if (host.fd < 0) {
        std::perror("emulated FT232R: accept");
        return 1;
    }

    host.parser = usbredirparser_create();
    host.parser->priv = &host;
    host.parser->log_func = on_log;
    host.parser->read_func = on_read;
    host.parser->write_func = on_write;
    host.parser->hello_func = on_hello;
    host.parser->reset_func = on_reset;
    host.parser->control_packet_func = on_control;
    host.parser->bulk_packet_func = on_bulk;
    host.parser->cancel_data_packet_func = on_cancel;
    host.parser->set_configuration_func = on_set_configuration;
    host.parser->get_configuration_func = on_get_configuration;
    host.parser->set_alt_setting_func = on_set_alt;
    host.parser->get_alt_setting_func = on_get_alt;
    host.parser->device_disconnect_ack_func = on_disconnect_ack;
    host.parser->filter_filter_func = on_filter;
    std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_device_disconnect_ack,
                    usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids,
                    usb_redir_cap_32bits_bulk_length}) {
        usbredirparser_caps_set_cap(caps, cap);
    }
    usbredirparser_init(host.parser, "capture emulated FT232R", caps, USB_REDIR_CAPS_SIZE,
                        usbredirparser_fl_usb_host);

    while (!stopping) {
        while (usbredirparser_has_data_to_write(host.parser)) {
            if (usbredirparser_do_write(host.parser) != 0) break;
        }
        long long wait_ns = 100000000LL;
        const long long now = now_ns();
        if (!host.replies.empty()) wait_ns = host.replies.front().due_ns - now;
        if (!host.ins.empty()) {
            const long long timer = host.last_packet_ns + chip_latency_ms() * 1000000LL - now;
            if (timer < wait_ns) wait_ns = timer;
        }
        if (wait_ns < 0) wait_ns = 0;
        const short writing = usbredirparser_has_data_to_write(host.parser) ? POLLOUT : 0;
        pollfd p{host.fd, static_cast<short>(POLLIN | writing), 0};
        const int ready = poll(&p, 1, static_cast<int>((wait_ns + 999999) / 1000000));
        if (ready > 0) {
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL) && !(p.revents & POLLIN)) break;
            if ((p.revents & POLLIN) &&
                usbredirparser_do_read(host.parser) == usbredirparser_read_io_error) {
                break;
            }
        }
        pump();
        if (chip_unplugged()) unplug();
        send_due_replies();
    }
    chip_write_report(host.report, host.control_transfers, host.bulk_out_transfers,
                      host.bulk_in_transfers, host.bulk_out_packets, host.bulk_in_packets,
                      host.bulk_out_bytes, host.bulk_in_bytes);
    usbredirparser_destroy(host.parser);
    close(host.fd);
    return 0;
}
