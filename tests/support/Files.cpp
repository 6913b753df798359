/*
 * Moves file contents through binary streams, so no newline translation alters the bytes.
 */
#include "tests/support/Files.h"

#include <fstream>
#include <iterator>

namespace kelo::test {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string writeFile(const std::filesystem::path& path, const std::string& bytes) {
  // A bare name such as a.txt has no parent path, so there is no folder to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path.string();
}

}  // namespace kelo::test
