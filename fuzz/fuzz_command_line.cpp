// The command line and the environment's settings. The input is cut at its NUL bytes into
// words, each in a buffer of exactly its size (AddressSanitizer sees a byte read past any), and
// read as an argument vector: it is taken, with every value within its bounds and every pointer
// into the words, or refused with a fault and exactly one line (in either language) that ends
// with the line's end and holds no control character of the user's words, which would drive the
// terminal. The environment's settings (CAPTURE_LANG and the locale's, CAPTURE_USB_BITBANG,
// CAPTURE_PORT) are read from the first words as well.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_terminal.h"
#include "link/port_name.h"
#include "link/usb_ways_setting.h"
#include "picture/picture_name.h"
#include "picture/temporary_file.h"
#include "run/options.h"
#include "run/usage.h"
#include "texts/language.h"
#include "texts/texts.h"

namespace {

constexpr int MOST_WORDS = 12;

struct Words {
    std::vector<char*> owned;
    ~Words() {
        for (char* word : owned) std::free(word);
    }
};

bool inside(const char* pointer, const Words& words) {
    for (const char* word : words.owned) {
        if (pointer >= word && pointer <= word + std::strlen(word)) return true;
    }
    return false;
}

// One line: its end last and only there, and no C0 control, DEL or UTF-8 C1 control in it.
void check_one_line(const std::string& text) {
    FUZZ_CHECK(!text.empty() && text.back() == '\n');
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        FUZZ_CHECK(c >= 0x20 && c != 0x7F);
        if (c == 0xC2) {
            const unsigned char next = static_cast<unsigned char>(text[i + 1]);
            FUZZ_CHECK(next < 0x80 || next > 0x9F);
        }
    }
}

void check_settings(const Words& words) {
    const char* w[5];
    for (int i = 0; i < 5; ++i)
        w[i] = i < static_cast<int>(words.owned.size()) ? words.owned[i] : nullptr;
    const Language language = language_from_locale(LocaleSettings{w[0], w[1], w[2], w[3], w[4]});
    FUZZ_CHECK(language == Language::ENGLISH || language == Language::JAPANESE);
    if (w[0] != nullptr && std::strcmp(w[0], "ja") == 0) FUZZ_CHECK(language == Language::JAPANESE);
    if (w[0] != nullptr && std::strcmp(w[0], "en") == 0) FUZZ_CHECK(language == Language::ENGLISH);
    if (w[0] != nullptr) {
        // putenv of one buffer of the target's: setenv keeps every value it was ever given.
        static char setting[256];
        std::snprintf(setting, sizeof setting, "%s=%s", USB_BITBANG_SETTING, w[0]);
        putenv(setting);
        const char* value = setting + std::strlen(USB_BITBANG_SETTING) + 1;
        FUZZ_CHECK(usb_ways_turned_off() ==
                   (std::strcmp(value, "0") == 0 || std::strcmp(value, "off") == 0));
        unsetenv(USB_BITBANG_SETTING);
        static char name[PORT_NAME_BYTES];
        const std::size_t length = std::strlen(w[0]);
        if (posix_port_name(w[0], name)) {
            FUZZ_CHECK(std::strcmp(name, length == 0 ? FIRST_PORT_POSIX : w[0]) == 0);
        } else {
            FUZZ_CHECK(length >= PORT_NAME_BYTES);
        }
        if (windows_port_name(w[0], name)) FUZZ_CHECK(std::strlen(name) < PORT_NAME_BYTES);
        FUZZ_CHECK(port_label(w[0]) != nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    Words words;
    std::vector<const char*> argv{"capture"};
    for (std::size_t at = 0; at <= size && words.owned.size() < MOST_WORDS;) {
        const unsigned char* end =
            static_cast<const unsigned char*>(std::memchr(data + at, 0, size - at));
        const std::size_t length =
            end != nullptr ? static_cast<std::size_t>(end - data) - at : size - at;
        char* word = static_cast<char*>(std::malloc(length + 1));
        std::memcpy(word, data + at, length);
        word[length] = '\0';
        words.owned.push_back(word);
        argv.push_back(word);
        at += length + 1;
    }
    argv.push_back(nullptr);
    check_settings(words);
    const int argc = static_cast<int>(argv.size()) - 1;
    for (bool slash_help : {false, true}) {
        const Options options = parse_options(argc, argv.data(), slash_help);
        FUZZ_CHECK((options.action == Action::REFUSE) == (options.fault != ArgumentFault::NONE));
        for (const char* given : {options.picture, options.port, options.timeout, options.frames,
                                  options.every, options.format}) {
            FUZZ_CHECK(given == nullptr || inside(given, words));
        }
        if (options.action == Action::REFUSE) {
            if (options.culprit != nullptr) {
                FUZZ_CHECK(inside(options.culprit, words));
                FUZZ_CHECK(options.culprit_chars >= 0 &&
                           options.culprit_chars <= static_cast<int>(std::strlen(options.culprit)));
            }
            for (Language language : {Language::ENGLISH, Language::JAPANESE}) {
                fuzz_terminal::reset();
                print_refusal(options, texts_for(language));
                FUZZ_CHECK(fuzz_terminal::output().empty());
                check_one_line(fuzz_terminal::error());
            }
            continue;
        }
        if (options.action != Action::CAPTURE) continue;
        FUZZ_CHECK(options.timeout_seconds >= 0 && options.timeout_seconds <= MOST_TIMEOUT_SECONDS);
        FUZZ_CHECK((options.timeout == nullptr) == (options.timeout_seconds == 0));
        FUZZ_CHECK(options.frame_count >= 0 && options.frame_count <= MOST_FRAMES);
        FUZZ_CHECK(options.every_ms >= 0 && options.every_ms <= MOST_EVERY_SECONDS * 1000LL);
        if (options.every != nullptr) FUZZ_CHECK(options.every_ms >= 1);
        if (options.picture != nullptr) {
            FUZZ_CHECK(std::strlen(options.picture) <=
                       static_cast<std::size_t>(MOST_PICTURE_NAME_CHARS));
            const PictureNameKind kind = check_picture_name(options.picture).kind;
            FUZZ_CHECK(kind == PictureNameKind::PLAIN || kind == PictureNameKind::PATTERN);
        }
    }
    return 0;
}
