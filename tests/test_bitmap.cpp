#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/frame.h"
#include "picture/bitmap.h"
#include "picture/temporary_file.h"
#include "tests/oracle/colour_oracle.h"
#include "tests/scripted_entropy.h"
#include "tests/test_files.h"

namespace {

// What reached the disk, in order: fsync and rename are seen here on their way to the C library,
// noted without allocating (the program's logic allocates nothing, and that is checked too).
char disk_calls[8][64];
int disk_call_count = 0;
bool directory_sync_fails = false;

__attribute__((format(printf, 1, 2))) void note(const char* format, ...) {
    if (disk_call_count >= 8) return;
    va_list values;
    va_start(values, format);
    std::vsnprintf(disk_calls[disk_call_count++], 64, format, values);
    va_end(values);
}

std::vector<std::string> noted() {
    std::vector<std::string> calls(disk_calls, disk_calls + disk_call_count);
    disk_call_count = 0;
    return calls;
}

}  // namespace

extern "C" int fsync(int fd) {
    using Real = int (*)(int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fsync"));
    struct stat status {};
    fstat(fd, &status);
    if (S_ISDIR(status.st_mode)) {
        note("fsync of the directory");
        if (directory_sync_fails) {
            errno = EIO;
            return -1;
        }
    } else {
        note("fsync of %lld bytes", static_cast<long long>(status.st_size));
    }
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    using Real = int (*)(const char*, const char*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "rename"));
    note("rename to %s", to);
    return real(from, to);
}

namespace {

FrameBuffer random_frame(unsigned seed) {
    std::mt19937 generator(seed);
    FrameBuffer frame;
    for (auto& byte : frame.bytes) {
        byte = static_cast<unsigned char>(generator());
    }
    return frame;
}

// Neutral chroma everywhere, luma `top` in the first captured row and `rest` below it.
FrameBuffer grey_frame(int top, int rest) {
    FrameBuffer frame;
    for (int i = 0; i < FRAME_BYTES; ++i) {
        const bool luma = i % 2 == 1;
        frame.bytes[i] = static_cast<unsigned char>(!luma ? 128 : i < 192 ? top : rest);
    }
    return frame;
}

TEST(WriteBitmap, WritesTheWholeFileAsTheOracleDoes) {
    InTemporaryDirectory here;
    const FrameBuffer frame = random_frame(1);
    ASSERT_TRUE(write_bitmap(frame, OUTPUT_FILE_NAME));
    const std::vector<unsigned char> file = read_file("output.bmp");
    ASSERT_EQ(file.size(), 20790u);
    EXPECT_TRUE(file == oracle_bitmap(frame.bytes));
    EXPECT_EQ(directory_listing(), std::vector<std::string>{"output.bmp"});
}

// The whole file on the disk before it replaces the old picture, and the directory's new entry
// after: a file system that orders the rename first would otherwise leave an empty picture after
// a power loss, and the old one gone.
TEST(WriteBitmap, ThePictureIsOnTheDiskBeforeItReplacesTheOldOne) {
    InTemporaryDirectory here;
    mkdir("pictures", 0777);
    noted();
    ASSERT_TRUE(write_bitmap(random_frame(3), "pictures/new.bmp"));
    const std::vector<std::string> expected = {"fsync of 20790 bytes", "rename to pictures/new.bmp",
                                               "fsync of the directory"};
    EXPECT_EQ(noted(), expected);
}

// The old picture is gone once the rename is made: a failed sync of the directory after it is
// said, and the picture stays saved.
TEST(WriteBitmap, AFailedSyncOfTheDirectoryLeavesThePictureSaved) {
    InTemporaryDirectory here;
    const FrameBuffer frame = random_frame(4);
    PictureFile file;
    ASSERT_TRUE(begin_picture(OUTPUT_FILE_NAME, file));
    EXPECT_FALSE(file.directory_unsynced);
    directory_sync_fails = true;
    const bool saved = finish_picture(file, frame, OUTPUT_FILE_NAME);
    directory_sync_fails = false;
    EXPECT_TRUE(saved);
    EXPECT_TRUE(file.directory_unsynced);
    EXPECT_TRUE(read_file("output.bmp") == oracle_bitmap(frame.bytes));
    EXPECT_EQ(directory_listing(), std::vector<std::string>{"output.bmp"});
}

TEST(WriteBitmap, FirstCapturedRowIsTheLastInTheFile) {
    InTemporaryDirectory here;
    ASSERT_TRUE(write_bitmap(grey_frame(255, 0), OUTPUT_FILE_NAME));
    const std::vector<unsigned char> file = read_file("output.bmp");
    ASSERT_EQ(file.size(), 20790u);
    for (std::size_t i = 54; i < file.size(); ++i) {
        const bool top_row = i >= file.size() - 288;
        const unsigned char expected = !top_row ? 0 : (i - 54) % 3 == 1 ? 249 : 255;
        ASSERT_EQ(file[i], expected) << "byte " << i;
    }
}

TEST(WriteBitmap, ReplacesAnExistingPicture) {
    InTemporaryDirectory here;
    write_file("output.bmp", std::vector<unsigned char>(30000, 7));
    ASSERT_TRUE(write_bitmap(grey_frame(0, 0), OUTPUT_FILE_NAME));
    const std::vector<unsigned char> file = read_file("output.bmp");
    ASSERT_EQ(file.size(), 20790u);
    EXPECT_EQ(std::vector<unsigned char>(file.begin() + 54, file.end()),
              std::vector<unsigned char>(20790 - 54, 0));
}

TEST(WriteBitmap, GivesThePictureThePermissionsOfANewFile) {
    InTemporaryDirectory here;
    const mode_t previous = umask(027);
    const bool written = write_bitmap(grey_frame(0, 0), OUTPUT_FILE_NAME);
    umask(previous);
    ASSERT_TRUE(written);
    struct stat st;
    ASSERT_EQ(stat("output.bmp", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Each way the writing can fail leaves the old picture, and no temporary file.
struct WriteFault {
    const char* name;
    void (*arrange)();
    unsigned long disk_bytes;  // room on the disk for the temporary file; 0: no limit
};

const WriteFault faults[] = {
    {"disk_full_while_writing", [] {}, 4096},
    // One byte short of the picture, which no power-of-two buffer divides: only the flush at
    // close can fail, after every write has succeeded.
    {"disk_full_at_close", [] {}, 20789},
    {"picture_cannot_be_replaced",
     [] {
         std::filesystem::remove("output.bmp");
         std::filesystem::create_directories("output.bmp/inside");
     },
     0},
};

TEST(WriteBitmap, FailsWithoutTouchingTheOldPicture) {
    for (const WriteFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        InTemporaryDirectory here;
        const std::vector<unsigned char> old(20790, 9);
        write_file("output.bmp", old);
        fault.arrange();
        const std::vector<std::string> before = directory_listing();
        const bool picture_is_file = std::filesystem::is_regular_file("output.bmp");

        std::optional<FileSizeLimit> limit;
        if (fault.disk_bytes != 0) {
            limit.emplace(fault.disk_bytes);
        }
        const bool written = write_bitmap(random_frame(2), OUTPUT_FILE_NAME);
        limit.reset();

        EXPECT_FALSE(written);
        if (picture_is_file) {
            EXPECT_EQ(read_file("output.bmp"), old);
        } else {
            EXPECT_TRUE(std::filesystem::is_directory("output.bmp/inside"));
        }
        EXPECT_EQ(directory_listing(), before);
    }
}

// Whatever someone has put at the names the writer tries, a file, a link, a dangling link, is
// neither opened, followed nor removed: the writer moves on to a name that is free.
TEST(WriteBitmap, NeverOpensOrFollowsWhatStandsAtATemporaryName) {
    InTemporaryDirectory here;
    std::filesystem::create_directory("elsewhere");
    const std::vector<unsigned char> precious(500, 42);
    write_file("elsewhere/precious", precious);
    std::filesystem::create_directory("pictures");
    std::filesystem::current_path("pictures");
    const std::vector<std::uint64_t> words = {11, 12, 13, 14, 15};
    std::filesystem::create_symlink("../elsewhere/precious", temporary_name(11));
    std::filesystem::create_symlink("/dev/full", temporary_name(12));
    std::filesystem::create_symlink("../elsewhere/not-yet", temporary_name(13));  // dangling
    write_file(temporary_name(14), {1, 2, 3});  // left by a run that was cut off
    std::filesystem::create_symlink("../elsewhere/precious", "output.bmp.tmp");
    const std::vector<std::string> planted = directory_listing();
    const FrameBuffer frame = random_frame(3);

    scripted_entropy::play(words);
    const bool written = write_bitmap(frame, OUTPUT_FILE_NAME);
    scripted_entropy::stop();

    EXPECT_TRUE(written);
    EXPECT_TRUE(read_file("output.bmp") == oracle_bitmap(frame.bytes));
    std::vector<std::string> expected = planted;
    expected.insert(expected.begin(), "output.bmp");
    EXPECT_EQ(directory_listing(), expected);
    EXPECT_EQ(read_file("../elsewhere/precious"), precious);
    EXPECT_FALSE(std::filesystem::exists("../elsewhere/not-yet"));
    EXPECT_EQ(read_file(temporary_name(14)), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_TRUE(std::filesystem::is_symlink(temporary_name(11)));
}

TEST(WriteBitmap, GivesUpWhenEveryNameItCouldUseIsTaken) {
    InTemporaryDirectory here;
    write_file("precious", std::vector<unsigned char>(500, 42));
    std::filesystem::create_symlink("precious", temporary_name(7));
    const std::vector<unsigned char> old(20790, 9);
    write_file("output.bmp", old);

    scripted_entropy::play({7});  // every name it tries is that one
    const bool written = write_bitmap(random_frame(4), OUTPUT_FILE_NAME);
    scripted_entropy::stop();

    EXPECT_FALSE(written);
    EXPECT_EQ(read_file("precious"), std::vector<unsigned char>(500, 42));
    EXPECT_EQ(read_file("output.bmp"), old);
    EXPECT_EQ(directory_listing(),
              (std::vector<std::string>{"output.bmp", temporary_name(7), "precious"}));
}

// The temporary file goes beside the picture, not into the current directory: here the current
// directory is gone, so that nothing can be created in it.
TEST(WriteBitmap, WritesANamedPictureThroughATemporaryFileBesideIt) {
    InTemporaryDirectory here;
    std::filesystem::create_directory("pictures");
    const std::string picture = (std::filesystem::current_path() / "pictures" / "new.bmp").string();
    std::filesystem::create_directory("gone");
    std::filesystem::current_path("gone");
    std::filesystem::remove("../gone");
    const FrameBuffer frame = random_frame(5);

    const bool written = write_bitmap(frame, picture.c_str());

    std::filesystem::current_path(std::filesystem::path(picture).parent_path());
    EXPECT_TRUE(written);
    EXPECT_TRUE(read_file("new.bmp") == oracle_bitmap(frame.bytes));
    EXPECT_EQ(directory_listing(), std::vector<std::string>{"new.bmp"});
}

TEST(WriteBitmap, RefusesANameWithNoRoomForTheTemporarySuffix) {
    InTemporaryDirectory here;
    char name[TEMPORARY_NAME_BYTES];
    const std::string too_long(MOST_PICTURE_NAME_CHARS + 1, 'n');
    EXPECT_EQ(create_temporary_file(too_long.c_str(), name), nullptr);
    EXPECT_STREQ(name, "");
    EXPECT_FALSE(write_bitmap(random_frame(6), too_long.c_str()));
    EXPECT_TRUE(std::filesystem::is_empty("."));
}

// What came to stand at the picture's name while the frame was read is looked at again just
// before the rename: a link or a FIFO put there meanwhile is not replaced either.
TEST(WriteBitmap, LooksAgainAtWhatStandsThereBeforeTheRename) {
    const struct {
        const char* name;
        bool (*put)();
        Standing standing;
    } cases[] = {
        {"a link", [] { return symlink("elsewhere", "output.bmp") == 0; }, Standing::LINK},
        {"a FIFO", [] { return mkfifo("output.bmp", 0600) == 0; }, Standing::FIFO},
        {"a directory", [] { return mkdir("output.bmp", 0700) == 0; }, Standing::DIRECTORY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InTemporaryDirectory here;
        write_file("output.bmp", {1, 2, 3});
        PictureFile file{};
        ASSERT_TRUE(begin_picture("output.bmp", file));
        std::filesystem::remove("output.bmp");
        ASSERT_TRUE(c.put());

        EXPECT_FALSE(finish_picture(file, random_frame(5), "output.bmp"));

        EXPECT_EQ(file.failure.standing, c.standing);
        EXPECT_EQ(standing_at("output.bmp"), c.standing) << "replaced";
        EXPECT_EQ(directory_listing(), std::vector<std::string>{"output.bmp"}) << "left a file";
    }
}

}  // namespace
