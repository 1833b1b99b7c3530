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
