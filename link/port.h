#pragma once

// The serial port seam: one implementation per platform, or a scripted one in the tests.
// The port is held from a successful open_port until close_port; read_bit is only called between.

// read_bit's answer when a call on the port failed: the port has gone away (an adapter pulled
// out, the line hung up) and no more bits can be had from it.
constexpr int PORT_LOST = -1;

// read_bit's answer when the way to the lines changed under it: bits may have been lost or made up
// before this answer, and the port goes on (a fast path has given its adapter back to the kernel's
// driver). The stream must be found again; a frame already begun is lost.
constexpr int PORT_RESTART = -2;

// Opens the port that `setting` names, as the CAPTURE_PORT setting would name it (see
// port_name.h; null or empty: the first serial port), for exclusive use. Prints nothing; false
// when it cannot be had.
bool open_port(const char* setting);

// One clock pulse on RTS, sampled while RTS is high: 1 when any modem-status input is asserted,
// else 0; PORT_LOST when any of the pulse's calls failed; PORT_RESTART as above. The pulse always
// ends with the call that lowers RTS.
int read_bit();

// The most pulses that read_bits makes at a call.
constexpr int PULSES_A_READ = 64;

// What read_bits made: `count` bits in the low bits of `bits`, the first read the highest, and
// `stop`: 0, or what the pulse after them answered (PORT_LOST or PORT_RESTART), which ends the
// read.
struct PulseBits {
    unsigned long long bits;
    int count;
    int stop;
};

// Up to `most` pulses (1 to PULSES_A_READ) one after the other, each as read_bit makes it, and
// nothing between them: the caller asks for no more pulses than it wants before it looks at
// anything else. A port may make fewer than asked (one a call where a pulse is slow).
PulseBits read_bits(int most);

// read_bits as read_bit after read_bit, for a port with no faster way of its own.
inline PulseBits read_bits_one_by_one(int most) {
    PulseBits read{0, 0, 0};
    while (read.count < most) {
        const int bit = read_bit();
        if (bit < 0) {
            read.stop = bit;
            break;
        }
        read.bits = (read.bits << 1) | static_cast<unsigned>(bit);
        ++read.count;
    }
    return read;
}

// Between two frames the program turns from the port to other work (a picture converted and
// written, a wait for the next picture's time) and then reads on. A way that clocks ahead in
// blocks (the FTDI bit-bang stream) first puts all it may on its way, so that the chip goes on
// clocking meanwhile, and takes the time away for the program's, not for a stall of the chip.
// Other ways have nothing to do.
void port_between_frames();

void close_port();

// Why read_bit last answered PORT_LOST.
enum class PortLoss {
    NONE,
    SYSTEM_ERROR,  // a call on the port failed: the system's error tells why (0: it said nothing)
    STALE_REPORT,  // the driver's copy of the lines came too late to trust a bit of the frame
};

struct PortLostReason {
    PortLoss loss;
    int system_error;  // errno on Linux, GetLastError() on Windows; 0 when the system gave none
};

PortLostReason port_lost_reason();

// After close_port: false when an adapter taken from its driver could not be given back (its
// tty did not come back in time), so that the user can be told to plug it in again.
bool port_given_back();

// How the open port reaches its lines.
enum class PortWay {
    SERIAL,        // three calls a bit through the port's own driver (a UART, a pty, a live driver)
    FTDI_BITBANG,  // an FTDI chip's synchronous bit-bang, many pulses a transfer
    LIVE_REGISTERS,  // a chip's status register read at every pulse (CH340, PL2303)
    DRIVER_REPORTS,  // the driver's copy of the chip's line reports
};

// Why a faster way than the one taken could not be had.
enum class PortFallBack {
    NONE,           // none is known, or the way taken is the fastest there is
    NO_USB_ACCESS,  // the adapter's USB node could not be opened (permissions: the udev rule)
    TURNED_OFF,     // CAPTURE_USB_BITBANG=off
    REFUSED,        // the chip refused what the faster way needs, at set-up or later
};

constexpr int PORT_LABEL_BYTES = 32;

struct PortDescription {
    PortWay way;
    PortFallBack fall_back;
    char chip[PORT_LABEL_BYTES];    // as people know it: "FT232R", "CH340", "PL2303HXN"; "" if not
                                    // known
    char driver[PORT_LABEL_BYTES];  // the system's driver: "ftdi_sio", "pl2303", "FTDIBUS"; "" if
                                    // none
};

// What the open port goes through, valid from a successful open_port until close_port; after
// read_bit has answered PORT_RESTART it describes the way that goes on.
PortDescription port_description();

// Why open_port failed, as far as the system said.
enum class PortOpenFault {
    NONE,
    NAME_REFUSED,   // the setting names no port this platform can open (not COMn, too long)
    NO_SUCH_PORT,   // nothing there, or a port node with no device behind it
    NO_PERMISSION,  // the user may not open it
    HELD,           // another program has it (another capture, a terminal program)
    NOT_A_PORT,     // something that is no serial port: a file, a directory, /dev/null
    OTHER,          // any other reason: the system's error tells it
};

struct PortOpenFailure {
    PortOpenFault fault;
    int system_error;  // errno on Linux, GetLastError() on Windows; 0 when the system gave none
};

// After open_port has returned false: why.
PortOpenFailure port_open_failure();
