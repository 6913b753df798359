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

class Device {
 public:
  static Device& current();
  std::string systemVersion() const;
  std::string model() const;
  // Random uppercase UUID kept per user (in the data directory).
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
