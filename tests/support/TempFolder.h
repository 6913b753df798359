#pragma once
// A temporary folder for one test, removed with everything in it at the end.
#include <filesystem>
#include <string>

namespace kelo::test {

class TempFolder {
 public:
  // Creates a new folder PREFIX-XXXXXX under base (the system's temporary
  // directory unless given); throws std::runtime_error when it cannot.
  explicit TempFolder(const std::string& prefix = "kelo-test", const std::filesystem::path& base = {});
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

}  // namespace kelo::test
