#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Runs a test inside a fresh directory of its own, removed afterwards.
class InTemporaryDirectory {
  public:
    InTemporaryDirectory();
    ~InTemporaryDirectory();
    InTemporaryDirectory(const InTemporaryDirectory&) = delete;
    InTemporaryDirectory& operator=(const InTemporaryDirectory&) = delete;

  private:
    std::filesystem::path previous_;
    std::filesystem::path directory_;
};

std::vector<unsigned char> read_file(const std::string& name);
void write_file(const std::string& name, const std::vector<unsigned char>& bytes);

// Every entry of the current directory, sorted.
std::vector<std::string> directory_listing();

// Holds the process's file size limit at `bytes` (a full disk, as far as this process can tell),
// with SIGXFSZ ignored so that a write past it fails instead of ending the process.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(unsigned long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    unsigned long previous_soft_;
    void (*previous_handler_)(int);
};
