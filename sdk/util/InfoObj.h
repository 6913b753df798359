/*
 * Holds a device record as five independent optional texts, each read by reference and replaced
 * through a setter. A field starts as nothing, which differs from an empty text. Setters take
 * their argument by value and move it in; a reference from a getter lasts no longer than the
 * record.
 */
#pragma once
#include <optional>
#include <string>

namespace kelo {

// A device record.
class InfoObj {
 public:
  const std::optional<std::string>& version() const { return version_; }
  void setVersion(std::optional<std::string> v) { version_ = std::move(v); }
  const std::optional<std::string>& identity() const { return identity_; }
  void setIdentity(std::optional<std::string> v) { identity_ = std::move(v); }
  const std::optional<std::string>& delegateVersion() const { return delegateVersion_; }
  void setDelegateVersion(std::optional<std::string> v) { delegateVersion_ = std::move(v); }
  const std::optional<std::string>& modeType() const { return modeType_; }
  void setModeType(std::optional<std::string> v) { modeType_ = std::move(v); }
  const std::optional<std::string>& pnName() const { return pnName_; }
  void setPnName(std::optional<std::string> v) { pnName_ = std::move(v); }

 private:
  std::optional<std::string> version_, identity_, delegateVersion_, modeType_, pnName_;
};

}  // namespace kelo
