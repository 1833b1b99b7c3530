/*
 * Holds the English wording as one constant aggregate, filled by position: the strings must stand
 * in the order of the fields of Texts. Two neighbours swapped still compile and show in each
 * other's place. A string or a comma lost before the braced reasons list breaks the build, because
 * that list then meets a single pointer; one lost after it compiles, moves each later text up one
 * field and leaves the last pointer null. A new field therefore needs its string at the same place
 * in both languages' tables. Including texts.h also matters for linkage: its extern declaration
 * makes this const object visible to texts_for().
 */
#include "texts/texts.h"
#include "texts/texts_platform.h"

// Most entries are pieces of a line, so their spaces, colons and semicolons count: "cannot open ",
// a port, ": ", "permission denied" and a hint opening with "; " join into one sentence. Some
// pieces bring their own newline, others leave it to line_end. The reasons list follows the enum's
// order, 19 strings for values 0 to 18; a missing last one would be a null pointer. Several texts
// hold bare % signs, so none should serve as a printf format. Help descriptions start at column
// 26, which PLATFORM_HELP_NAMES is padded to. Limits such as 1 to 1000000 are plain words here, to
// be kept equal to the checks by hand.
const Texts ENGLISH_TEXTS = {
    "Usage: capture [OPTION]...\n"
    "Takes pictures from the capture device: one into output.bmp by default, a\n"
    "series, or a live preview on the terminal to aim the camera.\n"
    "\n"
    "  -o, --output=FILE       save to FILE, not output.bmp; - : to standard output;\n"
    "                          in its name a run of # is the picture's number and\n"
    "                          %Y %m %d %H %M %S %j the time its wait began (%%: %)\n"
    "  -p, --port=PORT         the port (default " PLATFORM_FIRST_PORT
    "; wins over CAPTURE_PORT)\n"
    "  -l, --list-ports        list the serial ports and how each would be read\n"
    "      --timeout=SECONDS   give up if the device has not started within SECONDS\n"
    "      --frames=N          take N pictures (default 1, 0 until stopped); with no\n"
    "                          -o they are saved as output-####.bmp\n"
    "      --every=SECONDS     begin a picture every SECONDS (decimals too); with no\n"
    "                          --frames, until stopped\n"
    "      --format=png|bmp    PNG or BMP (default: PNG for a name ending in .png)\n"
    "      --preview           draw the pictures on the terminal as they come in:\n"
    "                          Enter or space saves the one shown, q ends\n"
    "      --serve=[HOST:]PORT serve the pictures over HTTP as they come in: a page,\n"
    "                          /latest.png, /latest.bmp and /stream, on 127.0.0.1\n"
    "                          unless HOST says; pictures saved only with -o\n"
    PLATFORM_HELP_NAMES
    "show this help\n"
    "  -V, --version           show the version\n"
    "\n"
    "-l, -h and -V go alone; a word that is no option is refused (status 2).\n"
    "Settings: CAPTURE_PORT (the port), CAPTURE_LANG=en|ja (these texts' language).\n"
    "Exit status: 0 saved; " PLATFORM_FAILED_STATUS
    " failed (the reason on standard error); 2 refused;\n"
    "3 --timeout gave up; 130 stopped with Ctrl+C.\n"
    "More: " PLATFORM_MANUAL PLATFORM_PICK(" (in the source tree: man -l docs/capture.1)", "") "\n",
    "unknown option: ",
    " needs a value",
    " can be given only once",
    "unexpected argument: ",
    "the output file's name is too long",
    "--timeout takes a whole number of seconds from 1 to 1000000: ",
    " (usage: capture --help)\n",
    "Waiting for the start signal: ",
    " (Ctrl+C to stop)",
    "Receiving the picture: ",
    " elapsed ",
    ", left ",
    "serial port",
    ", bit-bang",
    ", live reads",
    " driver's reports",
    "cannot open ",
    ": ",
    "another program has it open",
    "not a serial port",
    "not a port name (COM1, COM12, \\\\.\\COM3)",
    "; the user needs the dialout group (log in again after joining) or the udev rule "
    "60-capture-usb-adapters.rules",
    "; capture --list-ports shows the ports there are",
    "\n",
    "no start signal from the device on ",
    " within ",
    " s; no picture was written\n",
    ": the adapter's USB node cannot be opened, so each bit takes three calls through its "
    "driver and a picture takes minutes; for the fast path, install the udev rule "
    "60-capture-usb-adapters.rules and join the dialout group\n",
    ": CAPTURE_USB_BITBANG=off turns the fast path off; a picture takes minutes\n",
    ": the adapter refused the fast path; it is read the slow way, and a picture takes minutes\n",
    ": read through the driver's copy of the adapter's line reports: a picture takes many minutes, "
    "and may (rarely) be damaged without a word",
    "; the class driver reads no CTS, and a change of RTS alone may not reach the device",
    "; an adapter read live (FTDI, CH340, PL2303) avoids this\n",
    "; for live reads, give access to the adapter's USB node: install the udev rule "
    "60-capture-usb-adapters.rules and join the dialout group\n",
    "; for live reads, leave CAPTURE_USB_BITBANG unset\n",
    "; the adapter refused the fast path\n",
    "about a second a picture",
    "three calls a bit over USB: several minutes a picture",
    "about a second a picture",
    "a few minutes a picture",
    "many minutes a picture, and it may fail",
    "faster with access to its USB node (the udev rule, the dialout group)",
    "faster without CAPTURE_USB_BITBANG=off",
    "No serial ports found.\n",
    "--preview needs standard input and standard error on a terminal",
    "--preview needs a console that takes escape sequences (Windows 10 or later)",
    "--preview needs at least ",
    " cells; this terminal has ",
    "",
    "--preview saves what it shows into files: it cannot go with -o -",
    "Waiting for the device",
    "Picture ",
    ": ",
    "",
    " pictures/s",
    "a picture every ",
    "",
    "",
    " saved",
    "Enter: save, q: quit",
    "",
    " is saved, but the system did not confirm that its directory is on the disk: a power loss "
    "now could lose the picture\n",
    {"", "no such file or directory", "a part of the path is not a directory", "it is a directory",
     "permission denied", "not permitted", "the file system is read-only", "the disk is full",
     "the disk quota is used up", "the file would be larger than allowed (a file-size limit)",
     "input/output error", "the device is gone", "no device behind it", "the device is busy",
     "another program has it open", "the reader of the pipe has gone", "the name is too long",
     "timed out", "the name is not allowed here"},
    "cannot write ",
    ": ",
    "standard output",
    "it is a directory",
    "it is a character device",
    "it is a block device",
    "it is a FIFO",
    "it is a socket",
    "it is a symbolic link",
    "it is no regular file",
    ", and only a regular file is replaced",
    // The shell resolves the link; Windows has no such command at hand.
    PLATFORM_PICK("; to write where it points: -o \"$(readlink -f ",
                  "; to write where it points, give -o the name of the file it points to"),
    PLATFORM_PICK(")\"", ""),
    "communication with ",
    " failed: ",
    "the driver's report of the lines came too late to trust the bit read",
    "the port stopped answering",
    "; a busy machine delays the reports: try again, or use an adapter read live (FTDI, CH340, "
    "PL2303)",
    "; was the adapter unplugged? Reconnect it and run again",
    "",
    " was not given back to its driver: its tty did not come back within 2 s; unplug the adapter "
    "and plug it in again\n",
    "-o - writes the picture to standard output, which is a terminal here: send it to a file or "
    "a pipe",
    "-o - writes the picture to standard output, which was closed",
    "ambiguous option (more than one begins so): ",
    "Licence: MIT\n",
    "USB fast paths: FTDI bit-bang (libftdi ",
    "), CH340 and PL2303 live reads (libusb ",
    ")\n",
    "USB fast paths: not in this build; every adapter is read through its tty\n",
    "FTDI chips: bit-bang through FTDI's D2XX library (ftd2xx.dll) where it is installed, else "
    "through the COM port\n",
    "--frames takes a whole number of pictures from 0 (until stopped) to 100000000: ",
    "--every takes seconds from 0.001 to 1000000, to the millisecond: ",
    "--format takes png or bmp: ",
    "--format and the ending of the picture's name disagree: ",
    "unknown field in the picture's name (it takes %Y %m %d %H %M %S %j and runs of #; write %% "
    "for a %): ",
    "Picture ",
    " of ",
    ": ",
    ": ",
    "begins in ",
    " s; the pictures saved before it stay\n",
    "-l, --help and --version go alone, with no other argument: ",
    "No start signal in ",
    " on ",
    ": device connected? powered? right lines?",
    "; reconnect the adapter and run again",
    " picture saved: ",
    " pictures saved: ",
    " to ",
    "\n",
    "pictures are written as PNG (.png) or BMP (.bmp; any other ending), and this name's ending "
    "is another image format's: ",
    "Windows takes this name for a device (NUL, CON, PRN, AUX, COM1-COM9, LPT1-LPT9, with any "
    "extension)",
    "the PNG compression (zlib) failed: ",
    "--serve takes [HOST:]PORT: an IPv4 address, or IPv6 in brackets, and a port from 1 to "
    "65535: ",
    "--serve and --preview do not go together: the preview holds the terminal; serve, and "
    "look at the page",
    "cannot serve on ",
    "serving the pictures on http://",
    "/ to this machine only\n",
    "/ to every machine that reaches this address: put it behind a reverse proxy with a "
    "password, or keep it on 127.0.0.1\n",
};
