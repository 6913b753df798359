// The server-corrected clock: device time, event time and the log answer.
#include <cctype>
#include <climits>
#include <cstdint>
#include <cmath>

#include "platform/backend.h"
#include "platform/device.h"
#include "platform/log.h"
#include "sdk/env/SdkEnvironment.h"
#include "sdk/report/KeloSDKManager.h"
#include "sdk/util/InfoTool.h"
#include "sdk/util/IntValue.h"
#include "sdk/util/JsonText.h"
#include "sdk/util/PercentCodec.h"

namespace kelo {

namespace {

// The integer value of a clock field; an unset one counts as 0.
std::int32_t fieldValue(const std::optional<std::string>& text) { return text ? intValue(*text) : 0; }

bool isDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The "result" of an answer as text; nothing when the answer has no usable one.
std::optional<std::string> serverTimeOf(const std::string& body) {
  if (!isValidUTF8(body)) return std::nullopt;
  auto answer = parseJson(body);
  if (!answer || !answer->is_object()) return std::nullopt;
  auto it = answer->find("result");
  if (it == answer->end()) return std::nullopt;
  if (it->is_number_integer() || it->is_number_unsigned()) return it->dump();
  if (it->is_number_float()) {
    double seconds = it->get<double>();
    if (!std::isfinite(seconds)) return std::nullopt;
    return std::to_string(static_cast<long long>(std::trunc(seconds)));
  }
  if (it->is_string() && isDigits(it->get<std::string>())) return it->get<std::string>();
  return std::nullopt;
}

}  // namespace

std::string KeloSDKManager::getLocalTime() const {
  double now = platform::runLoop().now();
  double clamped = std::fmax(std::fmin(std::trunc(now), INT32_MAX), INT32_MIN);
  return std::to_string(static_cast<long>(static_cast<std::int32_t>(clamped)));
}

std::string KeloSDKManager::getLogTime() const {
  std::int64_t value = static_cast<std::int64_t>(intValue(getLocalTime())) - fieldValue(localTime_) + fieldValue(serversTime_);
  return std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
}

void KeloSDKManager::handleAnswer(const std::string& body) {
  setConnectData(body);
  // An answer without a usable server time makes the offset 0.
  setInitServersTime(serverTimeOf(body).value_or(getLocalTime()));
  setInitLocalTime(getLocalTime());
}

void KeloSDKManager::handleFailure(const std::string& description) {
  platform::NSLog("数据接受失败,失败原因:" + description);
}

std::string KeloSDKManager::getMACAddress() const {
  return InfoTool::getMACAddress(environment_->settings().macInterface);
}

}  // namespace kelo
