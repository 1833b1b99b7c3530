/*
 * Serves one emulated USB chip to one usbredir peer over a Unix socket, in a single thread. The
 * parser calls the on_ functions for what the peer sends; they answer through a queue of replies
 * sorted by due time, or park bulk transfers on their endpoint. The pump moves parked bytes to and
 * from the chip and turns finished transfers into replies, and the main loop hands over replies
 * that have come due and sleeps until the next deadline. All of this shares one global state,
 * whose endpoint tables must be filled from the configuration descriptor before the peer's hello
 * is answered from them.
 */
#include "emulator/usb/usbredir_host.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

extern "C" {
#include <usbredirparser.h>
}

namespace {

constexpr int ENDPOINTS = 32;  // usbredir's numbering: OUT 0-15, IN 16-31
constexpr int DESCRIPTOR_DEVICE = 1, DESCRIPTOR_CONFIG = 2, DESCRIPTOR_STRING = 3;
constexpr int DESCRIPTOR_INTERFACE = 4, DESCRIPTOR_ENDPOINT = 5, DESCRIPTOR_QUALIFIER = 6;
constexpr int TRANSFER_CONTROL = 0, TRANSFER_BULK_OUT = 1, TRANSFER_BULK_IN = 2;

// The kind decides which fields count when it is sent: CONTROL and BULK use their own header and
// the data, the other three use just status and value.
struct Reply {
    long long due_ns;
    enum { CONTROL, BULK, CONFIGURATION, ALT_SETTING, INTERRUPT_STATUS } kind;
    std::uint64_t id;
    usb_redir_control_packet_header control;
    usb_redir_bulk_packet_header bulk;
    std::uint8_t status;
    std::uint8_t value;
    std::vector<std::uint8_t> data;
};

// An OUT transfer the chip has not fully accepted. The first `taken` bytes of data are already in
// the chip, and the reply waits until taken reaches the data's size.
struct PendingOut {
    std::uint64_t id;
    usb_redir_bulk_packet_header header;
    std::vector<std::uint8_t> data;
    std::size_t taken;
    long long arrived_ns;
};

// An IN transfer being filled: length is what the guest asked for, and data grows packet by packet
// without passing it.
struct PendingIn {
    std::uint64_t id;
    usb_redir_bulk_packet_header header;
    int length;
    std::vector<std::uint8_t> data;
    long long arrived_ns;
};

// One slot of the endpoint table. The invalid type marks an address the configuration does not
// declare. Both queues are served strictly from the front, so transfers on an endpoint complete in
// the order they came unless one is cancelled.
struct Endpoint {
    int type = usb_redir_type_invalid;
    int max_packet = 0;
    int interface = 0;
    long long interval_ns = 0;  // interrupt endpoints
    std::deque<PendingOut> outs;
    std::deque<PendingIn> ins;
    long long last_packet_ns = 0;  // for the short packet's timer
    bool receiving = false;        // interrupt IN, started by the guest
    long long next_poll_ns = 0;
};

struct Host {
    const UsbChip* chip = nullptr;
    usbredirparser* parser = nullptr;
    int fd = -1;
    long long delay_ns = 0;
    // Set once by unplug and not cleared again: from then on requests are dropped and the chip is
    // neither pumped nor polled.
    bool disconnect_sent = false;
    int configuration = 1;
    Endpoint endpoints[ENDPOINTS];
    int interface_count = 0;
    // The 32 entries match the limit kept while reading the configuration.
    std::uint8_t interface_class[32], interface_subclass[32], interface_protocol[32];
    std::deque<Reply> replies;  // in order of due time
    // Interrupt reports answer no request of the peer, so they are numbered from this counter.
    std::uint64_t interrupt_ids = 0;
    long long control_transfers = 0;
    long long bulk_out_transfers = 0, bulk_in_transfers = 0;
    long long bulk_out_packets = 0, bulk_in_packets = 0;
    long long bulk_out_bytes = 0, bulk_in_bytes = 0;
    long long interrupt_in_reports = 0;
    long long bulk_in_overflows = 0;
};

Host host;
// Written by the signal handler, hence the type that may be stored to from one.
volatile sig_atomic_t stopping = 0;

long long now_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Folds the direction bit into bit 4: address 0x81 becomes 1 | 0x10 = 17, and 0x02 stays 2.
// address_of undoes it, turning 17 back into 0x81.
int slot(std::uint8_t address) { return (address & 0x0F) | ((address & 0x80) ? 0x10 : 0); }
std::uint8_t address_of(int slot) {
    return static_cast<std::uint8_t>((slot & 0x0F) | ((slot & 0x10) ? 0x80 : 0));
}

// Interfaces and endpoints as the configuration descriptor declares them.
void read_configuration() {
    const std::uint8_t* config = host.chip->config_descriptor;
    // The descriptor's total length, low byte first. It bounds the walk over the interface and
    // endpoint descriptors that follow the header.
    const int total = config[2] | (config[3] << 8);
    int interface = 0;
    // A descriptor starts with its own length, which is the step to the next one. A zero length
    // ends the walk, as it would otherwise stay on the same spot for ever.
    for (int at = 0; at + 1 < total && config[at] > 0; at += config[at]) {
        const std::uint8_t* d = config + at;
        // Alternate setting 0 alone is recorded, so an interface with several settings is listed
        // once. Interfaces past the 32nd are left out, since the arrays are full.
        if (d[1] == DESCRIPTOR_INTERFACE && d[3] == 0 && host.interface_count < 32) {
            interface = d[2];
            host.interface_class[host.interface_count] = d[5];
            host.interface_subclass[host.interface_count] = d[6];
            host.interface_protocol[host.interface_count] = d[7];
            ++host.interface_count;
        } else if (d[1] == DESCRIPTOR_ENDPOINT) {
            Endpoint& e = host.endpoints[slot(d[2])];
            static const int types[] = {usb_redir_type_control, usb_redir_type_iso,
                                        usb_redir_type_bulk, usb_redir_type_interrupt};
            // The low two bits of the attributes pick the transfer type; 2, for example, gives
            // bulk.
            e.type = types[d[3] & 3];
            // The packet size is in the low 11 bits; at high speed the bits above them carry
            // something else. Bytes 0x00 0x02 give 512.
            e.max_packet = (d[4] | (d[5] << 8)) & 0x7FF;
            e.interface = interface;
            // Raising 0 to 1 keeps the shift below from going negative. An interval of 4 is 125000
            // << 3 ns = 1 ms at high speed and 4 ms at full speed.
            const int interval = d[6] < 1 ? 1 : d[6];
            // Frames of 1 ms at full and low speed; 2^(bInterval-1) microframes at high speed.
            e.interval_ns = host.chip->speed == USB_SPEED_HIGH
                                ? (125000LL << (interval > 16 ? 15 : interval - 1))
                                : interval * 1000000LL;
        }
    }
}

// A transfer's reply, due a round trip after its request came in (or now, if that is past), kept
// in order of due time.
void schedule(Reply reply, long long arrived_ns) {
    // Delay is counted from the arrival, so a transfer that waited in the chip longer than the
    // delay is due at once instead of being held a second time.
    const long long now = now_ns();
    reply.due_ns = arrived_ns + host.delay_ns < now ? now : arrived_ns + host.delay_ns;
    // Searching from the back and stopping at an equal due time keeps replies with the same due
    // time in the order they were queued. With replies due at 5 and 9, one due at 7 goes between
    // them and another due at 9 goes last.
    auto at = host.replies.end();
    while (at != host.replies.begin() && (at - 1)->due_ns > reply.due_ns) --at;
    host.replies.insert(at, std::move(reply));
}

// For replies whose request is being handled right now: they wait the full delay.
void queue_reply(Reply reply) { schedule(std::move(reply), now_ns()); }

// A report the chip is to send at once goes out this many polls of its endpoint ahead of the
// answer to the request that made it due: the host controller takes an interrupt report only at
// the endpoint's next poll, and would otherwise complete the control transfer first.
constexpr long long REPORT_AHEAD_POLLS = 16;

// The poll interval of the first interrupt IN endpoint by slot number, or 0 when there is none,
// which makes the extra wait in on_control vanish.
long long interrupt_interval_ns() {
    for (int s = 16; s < ENDPOINTS; ++s) {
        if (host.endpoints[s].type == usb_redir_type_interrupt)
            return host.endpoints[s].interval_ns;
    }
    return 0;
}

// Joins the two 16-bit halves: length 0 with length_high 1 means 65536 bytes.
int transfer_length(const usb_redir_bulk_packet_header& header) {
    return header.length | (header.length_high << 16);
}

// Turns the transfer into a reply carrying what has been gathered so far. It moves the data out
// but leaves the emptied entry in its queue, so the caller has to pop it.
void finish_in(PendingIn& in, int status = usb_redir_success) {
    Reply reply{};
    reply.kind = Reply::BULK;
    reply.id = in.id;
    reply.bulk = in.header;
    reply.bulk.status = static_cast<std::uint8_t>(status);
    reply.bulk.length = static_cast<std::uint16_t>(in.data.size() & 0xFFFF);
    reply.bulk.length_high = static_cast<std::uint16_t>(in.data.size() >> 16);
    reply.data = std::move(in.data);
    host.bulk_in_bytes += static_cast<long long>(reply.data.size());
    ++host.bulk_in_transfers;
    schedule(std::move(reply), in.arrived_ns);
}

// One packet from the chip into the endpoint's first transfer, which completes when it is full,
// with a short packet, or with babble when the packet is longer than the room left (the packet's
// data is lost, as on the bus). True when the transfer completed.
bool take_packet(std::uint8_t address, Endpoint& e) {
    // Needs a waiting transfer; the callers check that the queue is not empty.
    PendingIn& in = e.ins.front();
    std::uint8_t packet[1024];
    const int bytes = host.chip->bulk_in_packet(address, packet, e.max_packet);
    ++host.bulk_in_packets;
    // Restarts the short packet's timer, whatever becomes of this packet.
    e.last_packet_ns = now_ns();
    const int room = in.length - static_cast<int>(in.data.size());
    // Asked for 100 bytes with 64-byte packets, a first full packet leaves room for 36. A second
    // full one is babble, and the reply carries just the first 64 bytes.
    if (bytes > room) {
        ++host.bulk_in_overflows;
        finish_in(in, usb_redir_babble);
    } else {
        in.data.insert(in.data.end(), packet, packet + bytes);
        // More packets are wanted only after a full one that leaves room. A 512-byte transfer in
        // 64-byte packets goes on after the first seven, and the eighth, which fills it exactly,
        // completes it.
        if (bytes == e.max_packet && bytes < room) return false;
        finish_in(in);
    }
    e.ins.pop_front();
    return true;
}

// OUT bytes into the chip as far as it takes them; true if any moved.
bool pump_out(Endpoint& e, std::uint8_t address) {
    bool moved = false;
    while (!e.outs.empty()) {
        PendingOut& out = e.outs.front();
        // A zero-length transfer has nothing left from the start, so it completes below without
        // the chip being called.
        const int left = static_cast<int>(out.data.size() - out.taken);
        const int took =
            left > 0 ? host.chip->bulk_out(address, out.data.data() + out.taken, left) : 0;
        out.taken += static_cast<std::size_t>(took);
        if (took > 0) moved = true;
        // The chip is full for now. The transfer stays at the front with its count, so the next
        // pump resumes at the right byte and later transfers cannot overtake it.
        if (out.taken < out.data.size()) break;
        Reply reply{};
        reply.kind = Reply::BULK;
        reply.id = out.id;
        // The echoed header keeps the length of the request, all of which the chip has taken; no
        // data goes back with it.
        reply.bulk = out.header;
        reply.bulk.status = usb_redir_success;
        schedule(std::move(reply), out.arrived_ns);
        e.outs.pop_front();
    }
    return moved;
}

// Full IN packets out of the chip into waiting transfers; true if any moved.
bool pump_in(Endpoint& e, std::uint8_t address) {
    bool moved = false;
    // A transfer that is not yet complete stays at the front, so the next full packet goes on
    // filling it.
    while (!e.ins.empty() && host.chip->bulk_in_full(address)) {
        take_packet(address, e);
        moved = true;
    }
    return moved;
}

// The time at which a packet may go out although it is not full, counted from the endpoint's last
// packet. -1 means no such time is set, and callers must test for it before comparing.
long long short_packet_due(Endpoint& e, std::uint8_t address) {
    const long long after = host.chip->bulk_in_short_after_ns(address);
    return after < 0 ? -1 : e.last_packet_ns + after;
}

// Moves the chip along: OUT bytes into it, full IN packets out of it, and a short packet when
// its timer runs out.
void pump() {
    if (host.disconnect_sent) return;
    // Taking a short packet can make room in the chip, which may let OUT bytes move again, so
    // everything is tried once more. A repeat follows only when a waiting IN transfer was
    // completed, so the loop comes to an end.
    for (bool again = true; again;) {
        bool moved = true;
        // The endpoints depend on each other: bytes taken from OUT may fill an IN packet, and an
        // IN packet taken may make room for more OUT bytes. The scan repeats until a whole pass
        // moves nothing.
        while (moved) {
            moved = false;
            for (int s = 0; s < ENDPOINTS; ++s) {
                Endpoint& e = host.endpoints[s];
                if (e.type != usb_redir_type_bulk) continue;
                if (s < 16) {
                    // The call stands before the `||` so that it is made even when an earlier
                    // endpoint has already moved something.
                    moved = pump_out(e, address_of(s)) || moved;
                } else {
                    moved = pump_in(e, address_of(s)) || moved;
                }
            }
        }
        again = false;
        for (int s = 16; s < ENDPOINTS; ++s) {
            Endpoint& e = host.endpoints[s];
            if (e.type != usb_redir_type_bulk || e.ins.empty()) continue;
            const long long due = short_packet_due(e, address_of(s));
            if (due < 0 || now_ns() < due) continue;
            // Short, or a full one that came with the timer: a transfer ends at a short packet.
            if (!take_packet(address_of(s), e)) {
                // The packet was full and the transfer has room left, so it is still at the front;
                // it is ended here with what it holds.
                finish_in(e.ins.front());
                e.ins.pop_front();
            }
            again = true;
        }
    }
}

void poll_interrupts() {
    if (host.disconnect_sent || host.chip->interrupt_in == nullptr) return;
    const long long now = now_ns();
    // Asked once before the loop, so the answer holds for all endpoints in this round even if
    // handing over a report changes it.
    const bool at_once = host.chip->report_now != nullptr && host.chip->report_now();
    for (int s = 16; s < ENDPOINTS; ++s) {
        Endpoint& e = host.endpoints[s];
        if (!e.receiving || (now < e.next_poll_ns && !at_once)) continue;
        // The next poll is counted from the planned time, so small delays do not add up. With a 1
        // ms interval and a poll planned at 10 ms, running at 10.3 ms plans 11 ms; running at 15
        // ms skips the missed polls and plans 16 ms. A report sent ahead of its poll leaves the
        // plan alone.
        if (now >= e.next_poll_ns) {
            e.next_poll_ns += e.interval_ns;
            if (e.next_poll_ns < now) e.next_poll_ns = now + e.interval_ns;
        }
        std::uint8_t report[1024];
        const int bytes = host.chip->interrupt_in(address_of(s), report, e.max_packet);
        // The chip has nothing to report, so the peer is sent nothing for this poll.
        if (bytes <= 0) continue;
        usb_redir_interrupt_packet_header header{address_of(s), usb_redir_success,
                                                 static_cast<std::uint16_t>(bytes)};
        usbredirparser_send_interrupt_packet(host.parser, host.interrupt_ids++, &header, report,
                                             bytes);
        ++host.interrupt_in_reports;
    }
}

void send_due_replies() {
    const long long now = now_ns();
    // The queue is sorted by due time, so the first reply that is not yet due ends the walk.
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
            case Reply::INTERRUPT_STATUS: {
                usb_redir_interrupt_receiving_status_header status{r.status, r.value};
                usbredirparser_send_interrupt_receiving_status(host.parser, r.id, &status);
                break;
            }
        }
        host.replies.pop_front();
    }
}

// Drops waiting transfers and queued replies before announcing the disconnect, so that no reply
// follows it. Further calls do nothing, which lets several places call it whenever the chip turns
// out to be gone.
void unplug() {
    if (host.disconnect_sent) return;
    host.disconnect_sent = true;
    for (Endpoint& e : host.endpoints) {
        e.outs.clear();
        e.ins.clear();
        e.receiving = false;
    }
    host.replies.clear();
    usbredirparser_send_device_disconnect(host.parser);
}

// The hook is optional; a chip without it stays plugged in.
bool chip_gone() { return host.chip->unplugged != nullptr && host.chip->unplugged(); }

void note_unknown(const char* what, int request, int value, int index) {
    if (host.chip->note_unknown != nullptr) host.chip->note_unknown(what, request, value, index);
}

// Builds the descriptor in `out` and returns its size, or -1 for an index the chip has no string
// for, which ends as a stall. Index 0 is the list of languages, here US English alone.
int string_descriptor(int index, std::uint8_t* out) {
    if (index == 0) {
        const std::uint8_t languages[] = {4, DESCRIPTOR_STRING, 0x09, 0x04};
        std::memcpy(out, languages, sizeof languages);
        return sizeof languages;
    }
    if (index >= host.chip->string_count || host.chip->strings[index] == nullptr) return -1;
    // The two header bytes are skipped now and filled in last, when the size is known. Characters
    // become 16-bit units with a zero high byte, so "FT" gives 6 bytes. The limit of 254 allows
    // 126 characters and keeps the size within its one byte.
    int size = 2;
    for (const char* c = host.chip->strings[index]; *c != '\0' && size < 254; ++c) {
        out[size++] = static_cast<std::uint8_t>(*c);
        out[size++] = 0;
    }
    out[0] = static_cast<std::uint8_t>(size);
    out[1] = DESCRIPTOR_STRING;
    return size;
}

// Standard requests: descriptors and the few that usb-redir passes on.
int standard_request(const usb_redir_control_packet_header& h, std::uint8_t* reply) {
    if (h.requesttype == 0x80 && h.request == 6) {  // GET_DESCRIPTOR
        // The value holds the type in its high byte and the index in its low one: 0x0302 asks for
        // string 2.
        const int type = h.value >> 8, index = h.value & 0xFF;
        std::uint8_t built[256];
        const std::uint8_t* source = built;
        // Stays negative for a descriptor the chip does not have, and the request is then stalled.
        int size = -1;
        const std::uint8_t* device = host.chip->device_descriptor;
        if (type == DESCRIPTOR_DEVICE) {
            source = device;
            size = device[0];
        } else if (type == DESCRIPTOR_CONFIG && index == 0) {
            source = host.chip->config_descriptor;
            size = source[2] | (source[3] << 8);
        } else if (type == DESCRIPTOR_STRING) {
            size = string_descriptor(index, built);
        } else if (type == DESCRIPTOR_QUALIFIER && host.chip->speed == USB_SPEED_HIGH) {
            // What the device would be at the other speed: the same, with EP0 of 64.
            const std::uint8_t qualifier[] = {
                10, DESCRIPTOR_QUALIFIER, device[2], device[3], device[4], device[5], device[6],
                64, device[17],           0};
            std::memcpy(built, qualifier, sizeof qualifier);
            size = sizeof qualifier;
        }
        if (size < 0) return -1;
        // The host may ask for less than there is, as when it reads the start of the configuration
        // to learn the total length; it gets no more than it asked for.
        const int count = size < h.length ? size : h.length;
        std::memcpy(reply, source, static_cast<std::size_t>(count));
        return count;
    }
    if (h.requesttype == 0x80 && h.request == 0 && h.length >= 2) {  // GET_STATUS
        // Both bytes zero: bus-powered, with remote wakeup off.
        reply[0] = 0;
        reply[1] = 0;
        return 2;
    }
    if ((h.requesttype == 0x00 || h.requesttype == 0x02) && (h.request == 1 || h.request == 3)) {
        // Accepted for the device and for endpoints without any effect, as no halt or feature
        // state is kept here.
        return 0;  // CLEAR_FEATURE, SET_FEATURE
    }
    note_unknown("standard", h.request, h.value, h.index);
    return -1;
}

// Describes the device to the peer once its hello has come. The interface and endpoint tables go
// out ahead of the device connect, because the peer needs them when the device appears.
void on_hello(void*, usb_redir_hello_header* hello) {
    std::fprintf(stderr, "emulated %s: peer %s\n", host.chip->name, hello->version);
    usb_redir_interface_info_header interfaces{};
    interfaces.interface_count = static_cast<std::uint32_t>(host.interface_count);
    for (int i = 0; i < host.interface_count; ++i) {
        interfaces.interface[i] = static_cast<std::uint8_t>(i);
        interfaces.interface_class[i] = host.interface_class[i];
        interfaces.interface_subclass[i] = host.interface_subclass[i];
        interfaces.interface_protocol[i] = host.interface_protocol[i];
    }
    usbredirparser_send_interface_info(host.parser, &interfaces);
    usb_redir_ep_info_header endpoints{};
    const int ep0 = host.chip->device_descriptor[7];
    for (int s = 0; s < ENDPOINTS; ++s) {
        const Endpoint& e = host.endpoints[s];
        endpoints.type[s] = static_cast<std::uint8_t>(e.type);
        endpoints.max_packet_size[s] = static_cast<std::uint16_t>(e.max_packet);
        endpoints.interface[s] = static_cast<std::uint8_t>(e.interface);
        if (e.type == usb_redir_type_interrupt) {
            endpoints.interval[s] = static_cast<std::uint8_t>(
                e.interval_ns / (host.chip->speed == USB_SPEED_HIGH ? 125000LL : 1000000LL));
        }
    }
    // Endpoint 0 has no descriptor of its own in the configuration, so both its directions are
    // filled in by hand, with the packet size from the device descriptor.
    endpoints.type[0] = endpoints.type[16] = usb_redir_type_control;
    endpoints.max_packet_size[0] = endpoints.max_packet_size[16] = static_cast<std::uint16_t>(ep0);
    usbredirparser_send_ep_info(host.parser, &endpoints);
    const std::uint8_t* d = host.chip->device_descriptor;
    usb_redir_device_connect_header device{};
    device.speed = static_cast<std::uint8_t>(host.chip->speed);
    device.device_class = d[4];
    device.device_subclass = d[5];
    device.device_protocol = d[6];
    // Two-byte fields are stored low byte first: 0x34 0x12 reads as 0x1234.
    device.vendor_id = static_cast<std::uint16_t>(d[8] | (d[9] << 8));
    device.product_id = static_cast<std::uint16_t>(d[10] | (d[11] << 8));
    device.device_version_bcd = static_cast<std::uint16_t>(d[12] | (d[13] << 8));
    usbredirparser_send_device_connect(host.parser, &device);
}

// After an unplug nothing answers: a request's data is dropped.
bool gone(std::uint8_t* data) {
    // When it returns true it has already freed the data, so the caller must return without
    // touching it.
    if (!host.disconnect_sent) return false;
    if (data != nullptr) usbredirparser_free_packet_data(host.parser, data);
    return true;
}

void requested(int kind) {
    if (host.chip->transfer_requested != nullptr) host.chip->transfer_requested(kind);
}

void on_control(void*, std::uint64_t id, usb_redir_control_packet_header* h, std::uint8_t* data,
                int data_len) {
    if (gone(data)) return;
    ++host.control_transfers;
    requested(TRANSFER_CONTROL);
    Reply reply{};
    reply.kind = Reply::CONTROL;
    reply.id = id;
    // The reply starts as a copy of the request's header; just status and length are changed
    // below.
    reply.control = *h;
    std::uint8_t answer[1024] = {};
    int answered;
    // Bits 5 and 6 hold the request type, zero for a standard one. So 0x40 and 0xC0 go to the chip
    // and 0x80 is answered here.
    if ((h->requesttype & 0x60) != 0) {  // class or vendor
        answered = host.chip->control(h->requesttype, h->request, h->value, h->index, h->length,
                                      data, data_len, answer);
    } else {
        answered = standard_request(*h, answer);
    }
    if (answered < 0) {
        reply.control.status = usb_redir_stall;
        reply.control.length = 0;
    } else {
        reply.control.status = usb_redir_success;
        // An OUT request gets no data back, and its header keeps the length that was asked for.
        if (h->requesttype & 0x80) {
            reply.data.assign(answer, answer + answered);
            reply.control.length = static_cast<std::uint16_t>(answered);
        }
    }
    // The callback owns the data. It is freed here because the chip may read it during the call
    // above.
    if (data != nullptr) usbredirparser_free_packet_data(host.parser, data);
    if (host.chip->report_now != nullptr && host.chip->report_now()) {
        // The answer is pushed back so the report can go out first: 16 polls are 16 ms with a 1 ms
        // interval and 2 ms with one of 125 µs, with the usual delay on top.
        schedule(std::move(reply), now_ns() + REPORT_AHEAD_POLLS * interrupt_interval_ns());
    } else {
        queue_reply(std::move(reply));
    }
    // A request may change what the chip accepts or offers, so the bulk endpoints are tried at
    // once.
    pump();
    if (chip_gone()) unplug();
}

void on_bulk(void*, std::uint64_t id, usb_redir_bulk_packet_header* h, std::uint8_t* data,
             int data_len) {
    if (gone(data)) return;
    const long long now = now_ns();
    Endpoint& e = host.endpoints[slot(h->endpoint)];
    if (e.type == usb_redir_type_bulk && !(h->endpoint & 0x80)) {
        ++host.bulk_out_transfers;
        requested(TRANSFER_BULK_OUT);
        // Rounds up to whole packets: 130 bytes in 64-byte packets count as 3. An empty transfer
        // adds none.
        host.bulk_out_packets += (data_len + e.max_packet - 1) / e.max_packet;
        host.bulk_out_bytes += data_len;
        // The bytes are copied because the parser's buffer is freed below, while the transfer may
        // wait much longer.
        PendingOut out{id, *h, std::vector<std::uint8_t>(data, data + data_len), 0, now};
        e.outs.push_back(std::move(out));
    } else if (e.type == usb_redir_type_bulk) {
        requested(TRANSFER_BULK_IN);
        // If the timer ran out while nobody was asking, it starts anew, so the request does not
        // draw a short packet at once. With a 16 ms timer and the last packet 100 ms ago, the
        // short packet is due 16 ms from now; had it been 5 ms ago, the timer would keep its
        // remaining 11 ms.
        if (e.ins.empty() && !host.chip->bulk_in_full(h->endpoint)) {
            // The timer counts from when the host is there to be answered.
            const long long after = host.chip->bulk_in_short_after_ns(h->endpoint);
            if (after >= 0 && now - e.last_packet_ns > after) e.last_packet_ns = now;
        }
        PendingIn in{id, *h, transfer_length(*h), {}, now};
        e.ins.push_back(std::move(in));
    } else {
        note_unknown("bulk endpoint", h->endpoint, 0, 0);
        Reply reply{};
        reply.kind = Reply::BULK;
        reply.id = id;
        reply.bulk = *h;
        reply.bulk.status = usb_redir_stall;
        queue_reply(std::move(reply));
    }
    if (data != nullptr) usbredirparser_free_packet_data(host.parser, data);
    pump();
    if (chip_gone()) unplug();
}

// A cancelled transfer is answered at once, ahead of the others.
void answer_cancelled(std::uint64_t id, const usb_redir_bulk_packet_header& header) {
    Reply reply{};
    reply.kind = Reply::BULK;
    reply.id = id;
    reply.bulk = header;
    reply.bulk.status = usb_redir_cancelled;
    // Bytes gathered so far are not returned, so both halves of the length go to zero.
    reply.bulk.length = 0;
    reply.bulk.length_high = 0;
    reply.due_ns = now_ns();
    // Put at the front directly, since schedule would add the delay and place it behind replies
    // due earlier.
    host.replies.push_front(std::move(reply));
}

// Takes transfer `id` out of `pending`, answering it as cancelled; false when it is not there.
template <typename Pending>
bool cancel_from(Pending& pending, std::uint64_t id) {
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->id == id) {
            // The answer reads the header through the iterator, so it has to come before the
            // erase. Bytes of an OUT transfer that the chip has already taken stay with it.
            answer_cancelled(id, it->header);
            pending.erase(it);
            return true;
        }
    }
    return false;
}

void on_cancel(void*, std::uint64_t id) {
    // A cancel carries just an id and no endpoint, so all queues are searched.
    for (Endpoint& e : host.endpoints) {
        if (cancel_from(e.ins, id) || cancel_from(e.outs, id)) return;
    }
    // Already answered, or queued to be: its reply stands.
}

// Answers both setting and getting the configuration, with the value now in force.
void answer_configuration(std::uint64_t id) {
    Reply reply{};
    reply.kind = Reply::CONFIGURATION;
    reply.id = id;
    reply.status = usb_redir_success;
    reply.value = static_cast<std::uint8_t>(host.configuration);
    queue_reply(std::move(reply));
}

// The number is just remembered and reported back; the endpoint tables stay as they were read at
// the start.
void on_set_configuration(void*, std::uint64_t id, usb_redir_set_configuration_header* h) {
    host.configuration = h->configuration;
    answer_configuration(id);
}

void on_get_configuration(void*, std::uint64_t id) { answer_configuration(id); }

// Setting 0 is the one accepted; any other is stalled.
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

// Reports success, or an invalid request when the endpoint is not an interrupt IN one.
void answer_interrupt_receiving(std::uint64_t id, std::uint8_t endpoint, bool known) {
    Reply reply{};
    reply.kind = Reply::INTERRUPT_STATUS;
    reply.id = id;
    reply.status = known ? usb_redir_success : usb_redir_inval;
    reply.value = endpoint;
    queue_reply(std::move(reply));
}

void on_start_interrupt(void*, std::uint64_t id, usb_redir_start_interrupt_receiving_header* h) {
    Endpoint& e = host.endpoints[slot(h->endpoint)];
    const bool known = e.type == usb_redir_type_interrupt && (h->endpoint & 0x80);
    if (known) {
        e.receiving = true;
        // Makes the first poll due at once rather than a full interval from now.
        e.next_poll_ns = now_ns();
    }
    answer_interrupt_receiving(id, h->endpoint, known);
}

void on_stop_interrupt(void*, std::uint64_t id, usb_redir_stop_interrupt_receiving_header* h) {
    host.endpoints[slot(h->endpoint)].receiving = false;
    answer_interrupt_receiving(id, h->endpoint, true);
}

// Waiting transfers are dropped without a reply, then the chip resets itself if it has a hook for
// that.
void on_reset(void*) {
    for (Endpoint& e : host.endpoints) {
        e.outs.clear();
        e.ins.clear();
    }
    if (host.chip->reset != nullptr) host.chip->reset();
}

// After an unplug the peer acknowledges; nothing more to do.
void on_disconnect_ack(void*) {}

// The rules are handed over to the callback, which must free them; they are not applied.
void on_filter(void*, usbredirfilter_rule* rules, int) { free(rules); }

void on_log(void*, int level, const char* message) {
    // Looked up at the first message and kept for the rest of the run. Lower levels are more
    // serious, so errors and warnings are printed in any case.
    static const bool debugging = std::getenv("EMULATED_USB_DEBUG") != nullptr;
    if (level <= usbredirparser_warning || debugging) {
        std::fprintf(stderr, "usbredir: %s\n", message);
    }
}

// The parser takes 0 as "nothing for now" and a negative number as an error. A read of 0 bytes
// means the peer closed the socket, so it has to be turned into -1 for the main loop to stop.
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

// Just sets the flag. The signal also interrupts ppoll, so the main loop soon sees it and leaves
// normally, writing the report.
void on_signal(int) { stopping = 1; }

// Does nothing without a path or when the file cannot be opened. The chip adds its own lines after
// the transfer counts.
void write_report(const char* path) {
    if (path == nullptr) return;
    std::FILE* file = std::fopen(path, "w");
    if (file == nullptr) return;
    std::fprintf(file,
                 "control_transfers %lld\nbulk_out_transfers %lld\nbulk_in_transfers %lld\n"
                 "bulk_out_packets %lld\nbulk_in_packets %lld\n"
                 "bulk_out_bytes %lld\nbulk_in_bytes %lld\ninterrupt_in_reports %lld\n"
                 "bulk_in_overflows %lld\n",
                 host.control_transfers, host.bulk_out_transfers, host.bulk_in_transfers,
                 host.bulk_out_packets, host.bulk_in_packets, host.bulk_out_bytes,
                 host.bulk_in_bytes, host.interrupt_in_reports, host.bulk_in_overflows);
    if (host.chip->write_report != nullptr) host.chip->write_report(file);
    std::fclose(file);
}

// The wait until something is due: a reply, a short packet's timer, an interrupt poll.
long long next_wait_ns() {
    // The wait of 100 ms applies when nothing is scheduled. A queued reply replaces it, and timers
    // and polls can then only shorten it.
    long long wait_ns = 100000000LL;
    const long long now = now_ns();
    if (!host.replies.empty()) wait_ns = host.replies.front().due_ns - now;
    for (int s = 16; s < ENDPOINTS; ++s) {
        Endpoint& e = host.endpoints[s];
        if (e.type == usb_redir_type_bulk && !e.ins.empty()) {
            const long long due = short_packet_due(e, address_of(s));
            if (due >= 0 && due - now < wait_ns) wait_ns = due - now;
        }
        if (e.receiving && e.next_poll_ns - now < wait_ns) wait_ns = e.next_poll_ns - now;
    }
    // Something already overdue gives 0, so ppoll looks at the socket without sleeping.
    return wait_ns < 0 ? 0 : wait_ns;
}

}  // namespace

// Returns the argument that follows the first match of `name`, as a pointer into argv. A name
// standing last has no value after it and is passed over, so the fallback is returned.
const char* usb_option(int argc, char** argv, const char* name, const char* fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    }
    return fallback;
}

// Blocks until a peer connects, then serves it until it leaves or a signal arrives. Returns 1 when
// the socket cannot be set up and 0 otherwise. The chip is kept by address, so it must outlive the
// call.
int usbredir_host_run(const UsbChip& chip, const UsbHostSettings& settings) {
    host.chip = &chip;
    host.delay_ns = settings.delay_ns;
    read_configuration();
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    // Without this, writing to a socket the peer has closed would kill the process; now the write
    // fails and on_write reports it.
    signal(SIGPIPE, SIG_IGN);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", settings.socket);
    // A socket file left by an earlier run would make bind fail.
    unlink(settings.socket);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0) {
        std::fprintf(stderr, "emulated %s: listen: %s\n", chip.name, std::strerror(errno));
        return 1;
    }
    // Non-blocking: the parser reads until there is nothing more to read.
    host.fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // One peer is served per run, so the listener and its path are no longer needed once it has
    // connected.
    close(listener);
    unlink(settings.socket);
    if (host.fd < 0) {
        std::fprintf(stderr, "emulated %s: accept: %s\n", chip.name, std::strerror(errno));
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
    host.parser->start_interrupt_receiving_func = on_start_interrupt;
    host.parser->stop_interrupt_receiving_func = on_stop_interrupt;
    host.parser->device_disconnect_ack_func = on_disconnect_ack;
    host.parser->filter_filter_func = on_filter;
    // 32-bit bulk lengths give length_high its meaning, and the packet sizes in the endpoint table
    // need a capability of their own. The parser uses what both sides announce.
    std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_device_disconnect_ack,
                    usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids,
                    usb_redir_cap_32bits_bulk_length}) {
        usbredirparser_caps_set_cap(caps, cap);
    }
    char version[64];
    std::snprintf(version, sizeof version, "capture emulated %s", chip.name);
    // This queues our hello, so the callbacks and capabilities must be set before it. The flag
    // says that this side has the device.
    usbredirparser_init(host.parser, version, caps, USB_REDIR_CAPS_SIZE,
                        usbredirparser_fl_usb_host);

    while (!stopping) {
        while (usbredirparser_has_data_to_write(host.parser)) {
            if (usbredirparser_do_write(host.parser) != 0) break;
        }
        const long long wait_ns = next_wait_ns();
        // Writability is watched just while output is left; otherwise an idle socket, nearly
        // always writable, would wake the loop without pause.
        const short writing = usbredirparser_has_data_to_write(host.parser) ? POLLOUT : 0;
        pollfd p{host.fd, static_cast<short>(POLLIN | writing), 0};
        // To the microsecond: a high-speed interrupt endpoint is polled every 125 µs.
        const timespec wait{static_cast<time_t>(wait_ns / 1000000000LL),
                            static_cast<long>(wait_ns % 1000000000LL)};
        const int ready = ppoll(&p, 1, &wait, nullptr);
        if (ready > 0) {
            // After a hangup there may still be bytes to read, so the loop ends here only when
            // none are left; otherwise the read below finds the end itself.
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL) && !(p.revents & POLLIN)) break;
            if ((p.revents & POLLIN) &&
                usbredirparser_do_read(host.parser) == usbredirparser_read_io_error) {
                break;
            }
        }
        // The order matters. Pumping first lets transfers finished in this turn be answered in it,
        // interrupt reports go ahead of replies, and an unplug empties the queue before anything
        // more is sent from it.
        pump();
        poll_interrupts();
        if (chip_gone()) unplug();
        send_due_replies();
    }
    write_report(settings.report);
    usbredirparser_destroy(host.parser);
    close(host.fd);
    return 0;
}
