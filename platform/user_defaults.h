#pragma once
// User defaults: one property-list file per app in its data directory.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

class UserDefaults {
 public:
  static UserDefaults& standard();
  std::optional<nlohmann::json> objectForKey(const std::string& key);
  void setObject(const std::string& key, const nlohmann::json& value);
  void removeObject(const std::string& key);
  // Writes the file atomically (temp, fsync, rename); false on failure.
  bool synchronize();
  // Forgets what is in memory; the next read loads the file again (tests, restarts).
  void reset();
  std::string filePath() const;

 private:
  void load();
  nlohmann::json values_ = nlohmann::json::object();
  bool loaded_ = false;
  bool dirty_ = false;
};

}  // namespace platform
