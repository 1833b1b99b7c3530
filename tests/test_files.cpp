/*
 * Gives tests files to work with and two scoped changes of process state: the current directory
 * and the file size limit. Constructors save the old state and destructors put it back, so nested
 * objects must end in reverse order. Relative names given to the file helpers resolve inside the
 * temporary directory while one is in force.
 */
#include "tests/test_files.h"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

InTemporaryDirectory::InTemporaryDirectory() : previous_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "capture-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so pattern holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    directory_ = pattern;
    std::filesystem::current_path(directory_);
}

InTemporaryDirectory::~InTemporaryDirectory() {
    // Leaves the directory before deleting it.
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

std::vector<unsigned char> read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    // A file that cannot be opened yields an empty vector, just like an empty file.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& name, const std::vector<unsigned char>& bytes) {
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> directory_listing() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    previous_soft_ = limit.rlim_cur;
    // Only the soft limit changes; lowering the hard one could not be undone without privilege.
    limit.rlim_cur = bytes;
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = previous_soft_;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous_handler_);
}
