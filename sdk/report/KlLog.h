#pragma once
// One event: key, data ("" when none) and the event time text.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kelo {

class KlLog {
 public:
  using Text = std::optional<std::string>;
  static std::shared_ptr<KlLog> KlLogWithKey(Text key, Text data, Text time);
  static std::shared_ptr<KlLog> KlLogWithKey(Text key, Text time);

  // {"key": escaped key, "data": escaped data, "time": time}
  nlohmann::json toDic() const;
  std::string toString() const;

  const Text& key() const { return key_; }
  void setKey(Text v) { key_ = std::move(v); }
  const Text& data() const { return data_; }
  void setData(Text v) { data_ = std::move(v); }
  const Text& time() const { return time_; }
  void setTime(Text v) { time_ = std::move(v); }

 private:
  Text key_, data_, time_;
};

}  // namespace kelo
