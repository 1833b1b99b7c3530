/*
 * Checks how parse_options turns a command line into an Options: the action to take, the values
 * read, and for a refusal the fault and the argument that caused it. Each test walks a table of
 * argument lists, builds an argv as main would get it, with a program name in front and a null
 * behind, and compares the result with the row. The first table covers the grammar, and later ones
 * cover the timeout, the preview switch, the serving address and the options of a series. A
 * refused line is checked for its culprit too, which is a pointer with a length and not a
 * terminated string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture/temporary_file.h"
#include "run/options.h"

namespace {

// Together with the next one this pins the limit from both sides: a name of exactly
// MOST_PICTURE_NAME_CHARS is taken, one character more is refused. Both must be defined above
// CASES and outlive it, because the table keeps only their c_str() pointers and objects in one
// file are initialised in order of definition.
const std::string LONGEST_NAME(MOST_PICTURE_NAME_CHARS, 'n');
const std::string TOO_LONG_NAME(MOST_PICTURE_NAME_CHARS + 1, 'n');

// One command line with its expected outcome. Rows fill it by position, so a new field belongs at
// the end or every row must change.
struct Case {
    std::vector<const char*> arguments;  // after the program's name
    Action action;
    // A refused line keeps what was read before the fault: "-o a.bmp -p" is refused for its
    // missing port yet still expects a.bmp, while "--help -o a.bmp" expects none, as the -o is
    // itself at fault.
    const char* picture;  // null: none given
    // Kept on a refusal in the same way: "--port=COM3 -p COM3" still expects the first COM3.
    const char* port;
    ArgumentFault fault;
    // How much is named depends on the fault. A missing or repeated option is named without its
    // value, so "-oa.bmp -ob.bmp" expects "-o" and "--output=" expects "--output"; an unknown one
    // is named whole, as "--outputs=a.bmp"; a group such as "-hV" is named whole too. Null means
    // no culprit is set, as for a name that is too long.
    const char* culprit;  // as much of it as names the argument at fault
    // Handed to parse_options as its last argument, and decides whether "/?" is a request for help
    // or a stray word. It changes nothing for "-?", which stays unknown, nor for a "/?" after
    // "--", which stays stray.
    bool slash_help;
};

// Short names that keep a row of the table on one line; the action ones serve CASES, and several
// of the fault ones serve the later tables as well.
constexpr Action CAPTURE = Action::CAPTURE;
constexpr Action HELP = Action::SHOW_HELP;
constexpr Action VERSION = Action::SHOW_VERSION;
constexpr Action REFUSE = Action::REFUSE;
constexpr Action LIST = Action::LIST_PORTS;
constexpr ArgumentFault NONE = ArgumentFault::NONE;
constexpr ArgumentFault UNKNOWN = ArgumentFault::UNKNOWN_OPTION;
constexpr ArgumentFault MISSING = ArgumentFault::MISSING_VALUE;
constexpr ArgumentFault REPEATED = ArgumentFault::REPEATED_OPTION;
constexpr ArgumentFault STRAY = ArgumentFault::STRAY_ARGUMENT;
constexpr ArgumentFault ALONE = ArgumentFault::NOT_ALONE;
constexpr ArgumentFault TOO_LONG = ArgumentFault::NAME_TOO_LONG;

// Several rows fix which fault wins when more than one applies. Reading goes from left to right
// and stops at the first wrong argument, so "--bogus --help" is unknown and never reaches the
// help. Within one argument, its own form is judged before the rule of standing alone: "-l -o"
// lacks a value and is MISSING, while "-l -o a.bmp" is complete and so ALONE. An option that needs
// a value swallows whatever comes next, so in "-o -- a.bmp" the picture is "--" and a.bmp is the
// stray word.
const Case CASES[] = {
    // What a capture takes.
    {{}, CAPTURE, nullptr, nullptr, NONE, nullptr, false},
    {{"-o", "a.bmp"}, CAPTURE, "a.bmp", nullptr, NONE, nullptr, false},
    {{"--output", "dir/a.bmp"}, CAPTURE, "dir/a.bmp", nullptr, NONE, nullptr, false},
    {{"--output=a=b.bmp"}, CAPTURE, "a=b.bmp", nullptr, NONE, nullptr, false},
    {{"-p", "COM3"}, CAPTURE, nullptr, "COM3", NONE, nullptr, false},
    {{"--port", "/dev/ttyS4"}, CAPTURE, nullptr, "/dev/ttyS4", NONE, nullptr, false},
    {{"--port=/dev/ttyUSB0"}, CAPTURE, nullptr, "/dev/ttyUSB0", NONE, nullptr, false},
    {{"-p", "COM3", "-o", "a.bmp"}, CAPTURE, "a.bmp", "COM3", NONE, nullptr, false},
    // A value is the next argument whatever it looks like.
    {{"-o", "-p"}, CAPTURE, "-p", nullptr, NONE, nullptr, false},
    {{"-o", "--help"}, CAPTURE, "--help", nullptr, NONE, nullptr, false},
    {{"--output", "-"}, CAPTURE, "-", nullptr, NONE, nullptr, false},
    {{"-o", LONGEST_NAME.c_str()}, CAPTURE, LONGEST_NAME.c_str(), nullptr, NONE, nullptr, false},
    // The help and the version stand alone: anything with them is refused, the first wrong
    // argument from the left deciding.
    {{"-h"}, HELP, nullptr, nullptr, NONE, nullptr, false},
    {{"--help"}, HELP, nullptr, nullptr, NONE, nullptr, false},
    {{"-V"}, VERSION, nullptr, nullptr, NONE, nullptr, false},
    {{"--version"}, VERSION, nullptr, nullptr, NONE, nullptr, false},
    {{"--help", "--bogus"}, REFUSE, nullptr, nullptr, UNKNOWN, "--bogus", false},
    {{"--help", "extra"}, REFUSE, nullptr, nullptr, STRAY, "extra", false},
    {{"--version", "extra"}, REFUSE, nullptr, nullptr, STRAY, "extra", false},
    {{"-V", "-h"}, REFUSE, nullptr, nullptr, ALONE, "-h", false},
    {{"-o", "a.bmp", "--version", "stray"}, REFUSE, "a.bmp", nullptr, ALONE, "--version", false},
    {{"--help", "-o", "a.bmp"}, REFUSE, nullptr, nullptr, ALONE, "-o", false},
    {{"--help", "--preview"}, REFUSE, nullptr, nullptr, ALONE, "--preview", false},
    {{"/?"}, HELP, nullptr, nullptr, NONE, nullptr, true},
    {{"/?"}, REFUSE, nullptr, nullptr, STRAY, "/?", false},
    {{"/?", "extra"}, REFUSE, nullptr, nullptr, STRAY, "extra", true},
    {{"--bogus", "--help"}, REFUSE, nullptr, nullptr, UNKNOWN, "--bogus", false},
    {{"-o", "a.bmp", "/?"}, REFUSE, "a.bmp", nullptr, ALONE, "/?", true},
    // getopt's forms: values glued to short options, unambiguous prefixes, grouping, "--".
    {{"-oa.bmp"}, CAPTURE, "a.bmp", nullptr, NONE, nullptr, false},
    {{"-o-"}, CAPTURE, "-", nullptr, NONE, nullptr, false},
    {{"-pCOM3"}, CAPTURE, nullptr, "COM3", NONE, nullptr, false},
    {{"--out=a.bmp"}, CAPTURE, "a.bmp", nullptr, NONE, nullptr, false},
    {{"--outp", "a.bmp"}, CAPTURE, "a.bmp", nullptr, NONE, nullptr, false},
    {{"--po=COM3", "--o", "a.bmp"}, CAPTURE, "a.bmp", "COM3", NONE, nullptr, false},
    // A later option can make a prefix ambiguous: --port and --preview.
    {{"--p=COM3"}, REFUSE, nullptr, nullptr, ArgumentFault::AMBIGUOUS_OPTION, "--p", false},
    {{"--pr"}, CAPTURE, nullptr, nullptr, NONE, nullptr, false},
    {{"--h"}, HELP, nullptr, nullptr, NONE, nullptr, false},
    {{"--v"}, VERSION, nullptr, nullptr, NONE, nullptr, false},
    {{"-hV"}, REFUSE, nullptr, nullptr, ALONE, "-hV", false},
    {{"-Vh"}, REFUSE, nullptr, nullptr, ALONE, "-Vh", false},
    {{"--"}, CAPTURE, nullptr, nullptr, NONE, nullptr, false},
    {{"-o", "a.bmp", "--"}, CAPTURE, "a.bmp", nullptr, NONE, nullptr, false},
    {{"--", "-o", "a.bmp"}, REFUSE, nullptr, nullptr, STRAY, "-o", false},
    {{"--", "--help"}, REFUSE, nullptr, nullptr, STRAY, "--help", false},
    {{"--", "/?"}, REFUSE, nullptr, nullptr, STRAY, "/?", true},
    {{"-o", "--", "a.bmp"}, REFUSE, "--", nullptr, STRAY, "a.bmp", false},
    // The first word that is no option ends the options: what follows is not read.
    {{"-o", "x", "word", "--help"}, REFUSE, "x", nullptr, STRAY, "word", false},
    // Unknown options.
    {{"--bogus"}, REFUSE, nullptr, nullptr, UNKNOWN, "--bogus", false},
    {{"-x"}, REFUSE, nullptr, nullptr, UNKNOWN, "-x", false},
    {{"-?"}, REFUSE, nullptr, nullptr, UNKNOWN, "-?", true},
    {{"-xo", "a.bmp"}, REFUSE, nullptr, nullptr, UNKNOWN, "-xo", false},
    {{"--outputs=a.bmp"}, REFUSE, nullptr, nullptr, UNKNOWN, "--outputs=a.bmp", false},
    {{"--help=yes"}, REFUSE, nullptr, nullptr, UNKNOWN, "--help=yes", false},
    {{"--=a.bmp"}, REFUSE, nullptr, nullptr, UNKNOWN, "--=a.bmp", false},
    {{"-H"}, REFUSE, nullptr, nullptr, UNKNOWN, "-H", false},
    // Missing and empty values.
    {{"-o"}, REFUSE, nullptr, nullptr, MISSING, "-o", false},
    {{"--output"}, REFUSE, nullptr, nullptr, MISSING, "--output", false},
    {{"--output="}, REFUSE, nullptr, nullptr, MISSING, "--output", false},
    {{"--out="}, REFUSE, nullptr, nullptr, MISSING, "--out", false},
    {{"--out"}, REFUSE, nullptr, nullptr, MISSING, "--out", false},
    {{"-p", ""}, REFUSE, nullptr, nullptr, MISSING, "-p", false},
    {{"--port="}, REFUSE, nullptr, nullptr, MISSING, "--port", false},
    {{"-o", "a.bmp", "-p"}, REFUSE, "a.bmp", nullptr, MISSING, "-p", false},
    // Twice.
    {{"-o", "a.bmp", "-o", "b.bmp"}, REFUSE, "a.bmp", nullptr, REPEATED, "-o", false},
    {{"-o", "a.bmp", "--output=b.bmp"}, REFUSE, "a.bmp", nullptr, REPEATED, "--output", false},
    {{"--port=COM3", "-p", "COM3"}, REFUSE, nullptr, "COM3", REPEATED, "-p", false},
    {{"-oa.bmp", "-ob.bmp"}, REFUSE, "a.bmp", nullptr, REPEATED, "-o", false},
    {{"-o", "a.bmp", "--out=b.bmp"}, REFUSE, "a.bmp", nullptr, REPEATED, "--out", false},
    // Words that are no option.
    {{"picture.bmp"}, REFUSE, nullptr, nullptr, STRAY, "picture.bmp", false},
    {{"-o", "a.bmp", "b.bmp"}, REFUSE, "a.bmp", nullptr, STRAY, "b.bmp", false},
    {{"-"}, REFUSE, nullptr, nullptr, STRAY, "-", false},
    {{""}, REFUSE, nullptr, nullptr, STRAY, "", false},
    // The port list stands alone as the help does.
    {{"-l"}, LIST, nullptr, nullptr, NONE, nullptr, false},
    {{"--list-ports"}, LIST, nullptr, nullptr, NONE, nullptr, false},
    {{"-l", "--bogus"}, REFUSE, nullptr, nullptr, UNKNOWN, "--bogus", false},
    {{"-l", "extra"}, REFUSE, nullptr, nullptr, STRAY, "extra", false},
    {{"-l", "-o"}, REFUSE, nullptr, nullptr, MISSING, "-o", false},
    {{"-l", "-o", "a.bmp"}, REFUSE, nullptr, nullptr, ALONE, "-o", false},
    {{"-p", "COM3", "-l"}, REFUSE, nullptr, "COM3", ALONE, "-l", false},
    {{"--bogus", "-l"}, REFUSE, nullptr, nullptr, UNKNOWN, "--bogus", false},
    {{"--list"}, LIST, nullptr, nullptr, NONE, nullptr, false},
    {{"-l", "--"}, LIST, nullptr, nullptr, NONE, nullptr, false},
    {{"-lo", "a.bmp"}, REFUSE, nullptr, nullptr, ALONE, "-lo", false},
    // --timeout has no short form.
    {{"-t", "5"}, REFUSE, nullptr, nullptr, UNKNOWN, "-t", false},
    {{"--timeout"}, REFUSE, nullptr, nullptr, MISSING, "--timeout", false},
    {{"--timeout="}, REFUSE, nullptr, nullptr, MISSING, "--timeout", false},
    {{"--timeout", "5", "--timeout=5"}, REFUSE, nullptr, nullptr, REPEATED, "--timeout", false},
    // No room for the temporary file's suffix.
    {{"-o", TOO_LONG_NAME.c_str()}, REFUSE, nullptr, nullptr, TOO_LONG, nullptr, false},
};

// Lets two C strings that may be null be compared by content: EXPECT_EQ on the bare pointers would
// compare addresses, and a std::string cannot be made from null. No row may use "(none)" as a real
// value, since it would then equal a missing one.
std::string text(const char* value) { return value != nullptr ? value : "(none)"; }

// Every field is compared for every row, refused ones included, so a row also states what must be
// left of the values read before the fault.
TEST(ParseOptions, GivesEachCommandLineItsOutcome) {
    for (const Case& c : CASES) {
        // The program's name takes the first place, since parse_options is given an argv laid out
        // as main's.
        std::vector<const char*> argv = {"capture"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::string trace;
        // Brackets show where each argument begins and ends, so an empty one appears as [] and a
        // space inside one is not taken for a gap between two.
        for (const char* argument : c.arguments) trace += std::string("[") + argument + "]";
        // Cut to 80 characters because two rows carry names as long as the limit or longer. The
        // mention of /? tells apart the two rows whose only argument is "/?", which differ in
        // nothing but the flag.
        SCOPED_TRACE(trace.substr(0, 80) + (c.slash_help ? " with /?" : ""));
        // An argv ends with a null that its count leaves out, hence the size less one below: for
        // "-o a.bmp" the vector holds four pointers and the count passed is 3.
        argv.push_back(nullptr);

        const Options options =
            parse_options(static_cast<int>(argv.size()) - 1, argv.data(), c.slash_help);

        EXPECT_EQ(options.action, c.action);
        EXPECT_EQ(text(options.picture), text(c.picture));
        EXPECT_EQ(text(options.port), text(c.port));
        EXPECT_EQ(options.fault, c.fault);
        // The length must be used, as the culprit may be only the front of an argument: for
        // "--output=" it is the 8 characters before the equals sign. Null is turned into the same
        // "(none)" that text() gives for a row without a culprit.
        const std::string culprit = options.culprit != nullptr
                                        ? std::string(options.culprit, options.culprit_chars)
                                        : "(none)";
        EXPECT_EQ(culprit, text(c.culprit));
    }
}

// The value must be digits alone, from 1 to 1000000. Leading zeros do not make it octal, so "0030"
// is 30, and a number of twenty nines, too large for 64 bits, has to be refused and not wrapped
// into the range.
TEST(ParseOptions, TakesATimeoutInWholeSecondsWithinRange) {
    const struct {
        std::vector<const char*> arguments;
        // Zero is free to serve as the mark for a refusal because a timeout of 0 is itself
        // refused.
        int seconds;  // 0: refused, naming the value
    } cases[] = {
        {{"--timeout", "1"}, 1},       {{"--timeout=30"}, 30},
        {{"--timeout", "0030"}, 30},   {{"--timeout", "1000000"}, 1000000},
        {{"--timeout", "1000001"}, 0}, {{"--timeout", "99999999999999999999"}, 0},
        {{"--timeout", "0"}, 0},       {{"--timeout", "-5"}, 0},
        {{"--timeout", "+5"}, 0},      {{"--timeout", "5s"}, 0},
        {{"--timeout", "1.5"}, 0},     {{"--timeout", " 5"}, 0},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"capture"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // Taken before the null is appended, while the last element is still the argument under
        // test.
        SCOPED_TRACE(argv.back());
        argv.push_back(nullptr);

        const Options options =
            parse_options(static_cast<int>(argv.size()) - 1, argv.data(), false);

        // A refused row is held to three things: the action, the fault, and a culprit that is the
        // value and not the option's name.
        if (c.seconds > 0) {
            EXPECT_EQ(options.action, Action::CAPTURE);
            EXPECT_EQ(options.timeout_seconds, c.seconds);
        } else {
            EXPECT_EQ(options.action, Action::REFUSE);
            EXPECT_EQ(options.fault, ArgumentFault::BAD_SECONDS);
            const char* value = c.arguments.back();
            // Strips an option's name from a glued value: "--timeout=30" would leave "30". Where
            // there is no equals sign, find returns npos, and adding 1 wraps that unsigned value
            // round to 0, so the whole string is kept.
            EXPECT_EQ(std::string(options.culprit, options.culprit_chars),
                      std::string(value).substr(std::string(value).find('=') + 1));
        }
    }
}

// A switch with no value, which may come anywhere among the options, and more than once.
TEST(ParseOptions, TakesThePreviewAsASwitch) {
    const struct {
        std::vector<const char*> arguments;
        // Stays set on a line refused later: in "--preview word" the switch has been read before
        // the stray word is met. In "--preview=yes" it is not set, because a switch given a value
        // counts as an unknown option.
        bool preview;
        ArgumentFault fault;
    } cases[] = {
        {{}, false, NONE},
        {{"--preview"}, true, NONE},
        {{"-o", "a.bmp", "--prev", "-p", "COM3"}, true, NONE},
        {{"--preview", "--preview"}, true, NONE},
        {{"--preview=yes"}, false, UNKNOWN},
        {{"--preview", "word"}, true, STRAY},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"capture"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // The first row has no arguments, and calling back() on an empty vector is undefined, so
        // that case gets its own label.
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.back());
        argv.push_back(nullptr);

        const Options options =
            parse_options(static_cast<int>(argv.size()) - 1, argv.data(), false);

        // Compared for refused rows as well as for taken ones, unlike the values in the tables for
        // serving and for a series.
        EXPECT_EQ(options.preview, c.preview);
        EXPECT_EQ(options.fault, c.fault);
    }
}

// --serve's value is checked as the command line is read (serve/serve_address.h has its forms),
// so that a wrong one opens nothing.
TEST(ParseOptions, TakesTheAddressToServeOn) {
    const struct {
        std::vector<const char*> arguments;
        // Compared only where the row expects no fault. The text is kept as it was typed, brackets
        // included: "[::1]:8080" comes back unchanged.
        const char* serve;
        ArgumentFault fault;
        // Null where nothing is refused. A bad address is named by its value, a missing or
        // repeated one by the option.
        const char* culprit;
    } cases[] = {
        {{"--serve", "8080"}, "8080", NONE, nullptr},
        {{"--serve=[::1]:8080", "--frames", "2"}, "[::1]:8080", NONE, nullptr},
        {{"--ser", "0.0.0.0:80"}, "0.0.0.0:80", NONE, nullptr},
        {{"--serve", "camera:80"}, nullptr, ArgumentFault::BAD_SERVE, "camera:80"},
        {{"--serve", "70000"}, nullptr, ArgumentFault::BAD_SERVE, "70000"},
        {{"--serve"}, nullptr, ArgumentFault::MISSING_VALUE, "--serve"},
        {{"--serve", "1", "--serve", "2"}, "1", ArgumentFault::REPEATED_OPTION, "--serve"},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"capture"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // Needs no guard for an empty list as in the preview's test, since each row here has at
        // least one argument; keep it so when adding rows.
        SCOPED_TRACE(c.arguments.back());
        argv.push_back(nullptr);

        const Options options =
            parse_options(static_cast<int>(argv.size()) - 1, argv.data(), false);

        EXPECT_EQ(options.fault, c.fault);
        // Only a line that is taken has its address compared; for the others the fault and the
        // culprit are what count.
        if (c.fault == NONE) {
            EXPECT_STREQ(options.serve, c.serve);
        }
        // Skipping null keeps it out of the std::string comparison, and the culprit of a line that
        // was taken is not looked at.
        if (c.culprit != nullptr) {
            EXPECT_EQ(std::string(options.culprit, static_cast<std::size_t>(options.culprit_chars)),
                      c.culprit);
        }
    }
}

// A program can be started with a count of 0, and then there is not even a name to skip. The
// parser must not step over the null to look for a first argument; the result is that of a plain
// capture.
TEST(ParseOptions, TakesNoArgumentsAtAllAsNone) {
    const char* const argv[] = {nullptr};
    const Options options = parse_options(0, argv, false);
    EXPECT_EQ(options.action, Action::CAPTURE);
    EXPECT_EQ(options.picture, nullptr);
    EXPECT_EQ(options.port, nullptr);
    // Zero stands for no timeout given, which cannot be mistaken for a typed value since
    // "--timeout 0" is refused.
    EXPECT_EQ(options.timeout_seconds, 0);
}

}  // namespace

namespace {

// Builds the argv and parses it, with "/?" not taken as help. The vector of pointers is gone when
// this returns, so what is read from the result must point at the argument strings themselves and
// not into that array; the strings belong to the caller and have to outlive the Options.
Options parsed(const std::vector<const char*>& arguments) {
    std::vector<const char*> argv = {"capture"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(nullptr);
    return parse_options(static_cast<int>(argv.size()) - 1, argv.data(), false);
}

// Copies the culprit by its length, or gives "(none)", the word the table below uses for a line
// that is taken.
std::string culprit_of(const Options& options) {
    return options.culprit != nullptr ? std::string(options.culprit, options.culprit_chars)
                                      : "(none)";
}

// A series' options: the count, the interval to the millisecond, the format and the names that
// a series may not have, each refusal naming what was wrong.
TEST(ParseOptions, TakesTheSeriesOptionsWithinTheirBounds) {
    // The last three fields of a refused row are fillers, since the loop leaves such a row before
    // comparing them. They show the defaults in most rows but say nothing about what the parser
    // leaves behind.
    const struct {
        std::vector<const char*> arguments;
        ArgumentFault fault;
        const char* culprit;  // (none) when taken
        // One picture is the default, and 0 means a series without an end. An interval alone
        // changes the default from 1 to 0, yet "--frames 1 --every 2" stays at 1, so a count that
        // was typed has to be told from the default even when both are 1.
        long frames;
        // Seconds on the command line, milliseconds here: "0.5" is 500, ".25" is 250 and "2." is
        // 2000. The smallest step is "0.001", or 1; "0.0001" is refused and not rounded to 0,
        // which here stands for no interval. The largest, 1000000 seconds, is 1000000000 ms, and
        // one millisecond more is refused.
        long long every_ms;
        // Only the last ending of the name counts, in any letter case: "a.PnG" is PNG, while
        // "a.png.bak" names no format and leaves the choice to --format. A name that ends in the
        // other format than --format asks for is refused with the name as culprit, whichever of
        // the two options comes first.
        PictureFormat format;
    } cases[] = {
        {{}, NONE, "(none)", 1, 0, PictureFormat::BMP},
        {{"--frames", "3"}, NONE, "(none)", 3, 0, PictureFormat::BMP},
        {{"--frames=0"}, NONE, "(none)", 0, 0, PictureFormat::BMP},
        {{"--frames", "100000000"}, NONE, "(none)", 100000000, 0, PictureFormat::BMP},
        {{"--frames", "100000001"},
         ArgumentFault::BAD_FRAMES,
         "100000001",
         1,
         0,
         PictureFormat::BMP},
        {{"--frames", "-1"}, ArgumentFault::BAD_FRAMES, "-1", 1, 0, PictureFormat::BMP},
        {{"--frames", "2x"}, ArgumentFault::BAD_FRAMES, "2x", 1, 0, PictureFormat::BMP},
        {{"--frames", "1", "--frames", "2"}, REPEATED, "--frames", 1, 0, PictureFormat::BMP},
        {{"--fr=4"}, NONE, "(none)", 4, 0, PictureFormat::BMP},
        {{"--f=4"}, ArgumentFault::AMBIGUOUS_OPTION, "--f", 1, 0, PictureFormat::BMP},
        // A pace without a count: a series until stopped.
        {{"--every", "2"}, NONE, "(none)", 0, 2000, PictureFormat::BMP},
        {{"--every", "2", "--frames", "4"}, NONE, "(none)", 4, 2000, PictureFormat::BMP},
        {{"--frames", "1", "--every", "2"}, NONE, "(none)", 1, 2000, PictureFormat::BMP},
        {{"--every", "0.5"}, NONE, "(none)", 0, 500, PictureFormat::BMP},
        {{"--every", ".25"}, NONE, "(none)", 0, 250, PictureFormat::BMP},
        {{"--every", "1.5"}, NONE, "(none)", 0, 1500, PictureFormat::BMP},
        {{"--every", "2."}, NONE, "(none)", 0, 2000, PictureFormat::BMP},
        {{"--every", "0.001"}, NONE, "(none)", 0, 1, PictureFormat::BMP},
        {{"--every", "1000000"}, NONE, "(none)", 0, 1000000000LL, PictureFormat::BMP},
        {{"--every", "1000000.001"},
         ArgumentFault::BAD_EVERY,
         "1000000.001",
         1,
         0,
         PictureFormat::BMP},
        {{"--every", "0"}, ArgumentFault::BAD_EVERY, "0", 1, 0, PictureFormat::BMP},
        {{"--every", "0.0001"}, ArgumentFault::BAD_EVERY, "0.0001", 1, 0, PictureFormat::BMP},
        {{"--every", "."}, ArgumentFault::BAD_EVERY, ".", 1, 0, PictureFormat::BMP},
        {{"--every", "-1"}, ArgumentFault::BAD_EVERY, "-1", 1, 0, PictureFormat::BMP},
        {{"--every", "1e3"}, ArgumentFault::BAD_EVERY, "1e3", 1, 0, PictureFormat::BMP},
        {{"--every", "1,5"}, ArgumentFault::BAD_EVERY, "1,5", 1, 0, PictureFormat::BMP},
        // The format: --format's, else the name's ending's; the two may not disagree.
        {{"-o", "a.png"}, NONE, "(none)", 1, 0, PictureFormat::PNG},
        {{"-o", "a.PnG"}, NONE, "(none)", 1, 0, PictureFormat::PNG},
        {{"-o", "a.bmp"}, NONE, "(none)", 1, 0, PictureFormat::BMP},
        {{"-o", "-", "--format", "png"}, NONE, "(none)", 1, 0, PictureFormat::PNG},
        {{"--format=PNG", "-o", "shot"}, NONE, "(none)", 1, 0, PictureFormat::PNG},
        {{"--format", "bmp", "-o", "a.png.bak"}, NONE, "(none)", 1, 0, PictureFormat::BMP},
        {{"--format", "png", "-o", "a.png"}, NONE, "(none)", 1, 0, PictureFormat::PNG},
        {{"--format", "png"}, NONE, "(none)", 1, 0, PictureFormat::PNG},
        {{"--format", "bmp", "-o", "a.PNG"},
         ArgumentFault::FORMAT_NOT_NAME,
         "a.PNG",
         1,
         0,
         PictureFormat::BMP},
        {{"-o", "a.bmp", "--format", "png"},
         ArgumentFault::FORMAT_NOT_NAME,
         "a.bmp",
         1,
         0,
         PictureFormat::PNG},
        {{"--format", "jpeg"}, ArgumentFault::BAD_FORMAT, "jpeg", 1, 0, PictureFormat::BMP},
        {{"--format", ""}, MISSING, "--format", 1, 0, PictureFormat::BMP},
        // Names for a series.
        {{"-o", "shot-##-%Y%m%d-%H%M%S-%j-%%.bmp"}, NONE, "(none)", 1, 0, PictureFormat::BMP},
        {{"-o", "dir/shot-%q.bmp"}, ArgumentFault::NAME_FIELD, "%q", 1, 0, PictureFormat::BMP},
        {{"-o", "shot-%"}, ArgumentFault::NAME_FIELD, "%", 1, 0, PictureFormat::BMP},
        // Only the file's name is expanded: the directory's '#' and '%' are its own characters.
        {{"-o", "day-%d/shot.bmp"}, NONE, "(none)", 1, 0, PictureFormat::BMP},
        {{"-o", "run##/50%/shot-%q.bmp"},
         ArgumentFault::NAME_FIELD,
         "%q",
         1,
         0,
         PictureFormat::BMP},
        {{"-o", "/C#/%%/x.PNG"}, NONE, "(none)", 1, 0, PictureFormat::PNG},
        // An image format that is not written, in any case, with --format or without.
        {{"-o", "photo.jpg"},
         ArgumentFault::FORMAT_NOT_WRITTEN,
         "photo.jpg",
         1,
         0,
         PictureFormat::BMP},
        {{"--format", "png", "-o", "a-#.JPEG"},
         ArgumentFault::FORMAT_NOT_WRITTEN,
         "a-#.JPEG",
         1,
         0,
         PictureFormat::BMP},
        {{"-o", "x.Gif"}, ArgumentFault::FORMAT_NOT_WRITTEN, "x.Gif", 1, 0, PictureFormat::BMP},
        {{"-o", "x.tif"}, ArgumentFault::FORMAT_NOT_WRITTEN, "x.tif", 1, 0, PictureFormat::BMP},
        {{"-o", "x.tiff"}, ArgumentFault::FORMAT_NOT_WRITTEN, "x.tiff", 1, 0, PictureFormat::BMP},
        {{"-o", "x.webp"}, ArgumentFault::FORMAT_NOT_WRITTEN, "x.webp", 1, 0, PictureFormat::BMP},
        // Any other ending, or none, is a bitmap as ever.
        {{"-o", "x.jpg.raw"}, NONE, "(none)", 1, 0, PictureFormat::BMP},
        {{"-o", "xjpg"}, NONE, "(none)", 1, 0, PictureFormat::BMP},
        {{"-o", "x.txt"}, NONE, "(none)", 1, 0, PictureFormat::BMP},
    };
    for (const auto& c : cases) {
        std::string trace;
        // Built without a cut, as no row of this table has an overlong name.
        for (const char* argument : c.arguments) trace += std::string("[") + argument + "]";
        SCOPED_TRACE(trace);

        const Options options = parsed(c.arguments);

        EXPECT_EQ(options.fault, c.fault);
        // Ties the action to the fault for every row: this table has no line asking for the help,
        // the version or the port list, so a line without a fault must be a capture.
        EXPECT_EQ(options.action, c.fault == NONE ? Action::CAPTURE : Action::REFUSE);
        // One side is a std::string, so this compares characters and not addresses.
        EXPECT_EQ(culprit_of(options), c.culprit);
        // Goes on to the next row, since the values of a refused line are not part of what this
        // table promises.
        if (c.fault != NONE) continue;
        EXPECT_EQ(options.frame_count, c.frames);
        EXPECT_EQ(options.every_ms, c.every_ms);
        EXPECT_EQ(options.picture_format, c.format);
    }
}

}  // namespace
