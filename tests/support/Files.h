#pragma once
// Whole-file reads and writes for tests.
#include <filesystem>
#include <string>

namespace kelo::test {

// The file's bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);
// Replaces the file's bytes, creating missing parent folders; returns the path.
std::string writeFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace kelo::test
