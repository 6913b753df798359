#pragma once
// The device (UIDevice, advertising identifier, persistent identifier, MAC).
#include <array>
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
  void setSystemVersion(std::optional<std::string> v) { version_ = std::move(v); }
  void setModel(std::optional<std::string> v) { model_ = std::move(v); }
  void setAdvertisingIdentifier(std::optional<std::string> v) { idfa_ = std::move(v); }
  void setPersistentIdentifier(std::optional<std::string> v) { persistent_ = std::move(v); }
  void setMACResult(std::optional<MACResult> v) { mac_ = v; }

 private:
  std::optional<std::string> version_, model_, idfa_, persistent_;
  std::optional<MACResult> mac_;
};

}  // namespace platform
