#pragma once
// The app bundle (NSBundle mainBundle): Info.plist values and resources.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

class Bundle {
 public:
  static Bundle& main();
  std::string bundlePath() const;
  // The whole Info.plist as JSON (dictionaries, arrays, strings, numbers, booleans).
  const nlohmann::json& infoDictionary() const;
  // One top-level value; nothing when absent.
  std::optional<nlohmann::json> objectForInfoDictionaryKey(const std::string& key) const;
  std::optional<std::string> stringForKey(const std::string& key) const;  // only when the value is text
  std::optional<std::string> bundleIdentifier() const;
  // bundlePath/name.type (or bundlePath/name when type is empty) when it exists.
  std::optional<std::string> pathForResource(const std::string& name, const std::string& type) const;
  // Re-reads Info.plist (after setAppEnvironment, or in tests).
  void reload();
  // Counts the reloads, so that a reader may keep what it derived from the
  // bundle (or the app environment) until the next one.
  std::uint64_t generation() const { return generation_; }

 private:
  std::uint64_t generation_ = 0;
  nlohmann::json info_ = nlohmann::json::object();
  bool loaded_ = false;
};

// Reads a property-list file (XML or binary) as JSON; nothing when unreadable.
std::optional<nlohmann::json> readPropertyList(const std::string& path);
// JSON as the text of an XML property list; nothing when it cannot be one.
std::optional<std::string> propertyListXml(const nlohmann::json& value);
// Writes JSON as an XML property list atomically; false on failure.
bool writePropertyList(const std::string& path, const nlohmann::json& value);

}  // namespace platform
