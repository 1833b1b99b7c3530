// An emulated USB serial adapter other than FTDI's, with the capture device on its modem lines,
// offered to QEMU as a USB device over usbredir (this program is the usb-host side):
//
//   emulated_usb_serial --chip pl2303|pl2303hxn|ch340|cp2102|cdc-acm --socket PATH
//       [--high-speed 1]
//       [--stream FILE] [--tail 0|1] [--frames K] [--lines cts|dsr|ri|dcd|all|rotate]
//       [--idle-while-rts-low 0|1] [--report FILE] [--unplug-at EDGE]
//       [--mark-at EDGE --mark FILE] [--delay-us MICROSECONDS]
//       [--report-delay-us MICROSECONDS]
//       [--late-report-at EDGE (--late-by-us MICROSECONDS | --late-until-rts-moves 1)
//        [--late-on-fall 1] [--late-count N [--late-every EDGES]]]
//       [--refuse-live-read-at READ] [--refuse-lines-at EDGE [--refuse-lines-on-fall 1]]
//
// --idle-while-rts-low makes the device show its bit only while RTS is asserted, and that level
// while it is low (without it, the bit is held until the next rising edge). --report-delay-us
// holds each change of the lines back that long before the chip may report it on its interrupt
// endpoint (at the next poll after that); --late-report-at makes the first change at or after
// that RTS edge later still by --late-by-us, with no report at all meanwhile, or, with
// --late-until-rts-moves, holds it until the host next moves RTS and reports it then, ahead of
// the answer to that request; --late-on-fall 1 takes the first change a fall of RTS makes (a
// device that idles while RTS is low); --late-count N makes N changes late in that way, the
// first at or after each of EDGE, EDGE + --late-every, ... --refuse-live-read-at makes a PL2303
// refuse its live read from that one on (1: every one); --refuse-lines-at makes it refuse the one
// request that would raise RTS into that edge (with --refuse-lines-on-fall 1, the one that would
// lower it after that edge), leaving RTS as it was. --delay-us holds back every transfer's
// completion (a bus's round trip). EMULATED_USB_DEBUG set in the environment logs the usbredir
// parser's every message.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emulator/usb_serial/modem_device.h"
#include "emulator/usb_serial/usb_serial_chips.h"

int main(int argc, char** argv) {
    UsbHostSettings host;
    host.socket = usb_option(argc, argv, "--socket", nullptr);
    const char* kind = usb_option(argc, argv, "--chip", nullptr);
    if (host.socket == nullptr || kind == nullptr) {
        std::fprintf(stderr,
                     "usage: emulated_usb_serial --chip pl2303|pl2303hxn|ch340|cp2102|cdc-acm "
                     "--socket PATH [options]\n");
        return 2;
    }
    const bool high_speed = std::atoi(usb_option(argc, argv, "--high-speed", "0")) != 0;
    ModemSettings settings;
    settings.stream = usb_option(argc, argv, "--stream", nullptr);
    settings.tail = std::atoi(usb_option(argc, argv, "--tail", "0")) != 0 ? 1 : 0;
    settings.frames = std::atol(usb_option(argc, argv, "--frames", "1"));
    settings.lines = usb_option(argc, argv, "--lines", "cts");
    settings.idle_while_rts_low = std::atoi(usb_option(argc, argv, "--idle-while-rts-low", "-1"));
    settings.unplug_at = std::atol(usb_option(argc, argv, "--unplug-at", "-1"));
    settings.mark_at = std::atol(usb_option(argc, argv, "--mark-at", "-1"));
    settings.mark = usb_option(argc, argv, "--mark", nullptr);
    settings.report_delay_ns =
        std::atoll(usb_option(argc, argv, "--report-delay-us", "0")) * 1000LL;
    settings.late_report_at = std::atol(usb_option(argc, argv, "--late-report-at", "-1"));
    settings.late_by_ns = std::atoll(usb_option(argc, argv, "--late-by-us", "0")) * 1000LL;
    settings.late_until_rts_moves =
        std::atoi(usb_option(argc, argv, "--late-until-rts-moves", "0")) != 0;
    settings.late_on_fall = std::atoi(usb_option(argc, argv, "--late-on-fall", "0")) != 0;
    settings.late_count = std::atoi(usb_option(argc, argv, "--late-count", "1"));
    settings.late_every = std::atol(usb_option(argc, argv, "--late-every", "0"));
    settings.refuse_live_read_at = std::atol(usb_option(argc, argv, "--refuse-live-read-at", "-1"));
    settings.refuse_lines_at = std::atol(usb_option(argc, argv, "--refuse-lines-at", "-1"));
    settings.refuse_lines_on_fall =
        std::atoi(usb_option(argc, argv, "--refuse-lines-on-fall", "0")) != 0;
    settings.reports = std::strcmp(kind, "cp2102") != 0;
    host.delay_ns = std::atoll(usb_option(argc, argv, "--delay-us", "0")) * 1000LL;
    host.report = usb_option(argc, argv, "--report", nullptr);
    modem_start(settings);

    const UsbChip* chip = nullptr;
    if (std::strcmp(kind, "pl2303") == 0)
        chip = &pl2303_chip(high_speed);
    else if (std::strcmp(kind, "pl2303hxn") == 0)
        chip = &pl2303hxn_chip(high_speed);
    else if (std::strcmp(kind, "ch340") == 0)
        chip = &ch340_chip(high_speed);
    else if (std::strcmp(kind, "cp2102") == 0)
        chip = &cp2102_chip(high_speed);
    else if (std::strcmp(kind, "cdc-acm") == 0)
        chip = &cdc_acm_chip(high_speed);
    if (chip == nullptr) {
        std::fprintf(stderr, "emulated_usb_serial: no chip %s\n", kind);
        return 2;
    }
    return usbredir_host_run(*chip, host);
}
