/*
 * Builds log events and turns them into JSON, where a field that was never set comes out as an
 * empty string.
 */
#include "sdk/report/KlLog.h"

#include "sdk/util/JsonText.h"
#include "sdk/util/PercentCodec.h"

namespace kelo {

std::shared_ptr<KlLog> KlLog::KlLogWithKey(Text key, Text data, Text time) {
  auto log = std::make_shared<KlLog>();
  log->setKey(std::move(key));
  log->setData(std::move(data));
  log->setTime(std::move(time));
  return log;
}

std::shared_ptr<KlLog> KlLog::KlLogWithKey(Text key, Text time) {
  // Data is set to an empty string here, not left unset, so data() holds a value; toDic() gives ""
  // either way.
  return KlLogWithKey(std::move(key), std::string(), std::move(time));
}

nlohmann::json KlLog::toDic() const {
  nlohmann::json dic = nlohmann::json::object();
  dic["key"] = percentEscape(key_.value_or(""));
  dic["data"] = percentEscape(data_.value_or(""));
  dic["time"] = time_.value_or("");
  return dic;
}

std::string KlLog::toString() const { return jsonText(toDic()); }

}  // namespace kelo
