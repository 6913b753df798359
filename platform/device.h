#pragma once
// The device (UIDevice, advertising identifier, persistent identifier, MAC).
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

enum class MACFailure { None, NoInterface, SizeQuery, Allocation, Fill };

struct MACResult {
  MACFailure failure = MACFailure::None;
  std::array<unsigned char, 6> bytes{};
};

// The VERSION_ID of an os-release text, "" when it names none (rolling and
// testing releases).
std::string versionIdOfOsRelease(const std::string& osRelease);

// Where the advertising identifier is kept: once per user, shared by every app
// of that user ($XDG_DATA_HOME, else ~/.local/share).
std::string advertisingIdentifierPath();

class Device {
 public:
  static Device& getInstance();
  // The system's VERSION_ID; "" when the system names none.
  std::string systemVersion() const;
  std::string model() const;
  // Random uppercase UUID kept per user (advertisingIdentifierPath()).
  std::string advertisingIdentifier() const;
  // Derived from /etc/machine-id and the bundle identifier; never the raw id.
  std::string persistentIdentifier() const;
  MACResult macAddress(const std::string& interfaceName) const;

  // Overrides (tests and the demo); an unset override reads the machine.
  void setSystemVersion(std::optional<std::string> v) {
    version_ = std::move(v);
    ++generation_;
  }
  void setModel(std::optional<std::string> v) {
    model_ = std::move(v);
    ++generation_;
  }
  void setAdvertisingIdentifier(std::optional<std::string> v) {
    idfa_ = std::move(v);
    ++generation_;
  }
  void setPersistentIdentifier(std::optional<std::string> v) {
    persistent_ = std::move(v);
    ++generation_;
  }
  void setMACResult(std::optional<MACResult> v) {
    mac_ = v;
    ++generation_;
  }
  // Counts the overrides made, so that a reader may keep what it derived
  // from the device until one is made.
  std::uint64_t generation() const { return generation_; }

 private:
  std::uint64_t generation_ = 0;
  std::optional<std::string> version_, model_, idfa_, persistent_;
  std::optional<MACResult> mac_;
};

}  // namespace platform
