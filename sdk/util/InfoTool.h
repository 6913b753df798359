#pragma once
// Device queries and small string operations.
#include <memory>
#include <optional>
#include <string>

#include "sdk/util/InfoObj.h"

namespace kelo {

class InfoTool {
 public:
  // Device queries.
  static std::unique_ptr<InfoObj> getData();
  // Below system 7 the MAC of the interface (the settings' macInterface), else
  // the advertising identifier.
  static std::string getUUID(const std::string& macInterface);
  // "0a:1b:2c:3d:4e:5f" or "" (logs the failure); an empty name means "en0".
  static std::string getMACAddress(const std::string& macInterface);
  static std::string createFile();     // installation identifier kept in Documents/file2.txt
  // Leading integer of the system version. A version without one is unknown
  // and counts as the current system: newer than every version the SDK tells apart.
  static int majorSystemVersion();

  // String operations.
  static std::string getMD5String(const std::string& text);  // 32 uppercase hex digits
  static std::string changeString(const std::string& text);  // part after the last "/"
  static std::string& replaceHtmlEntities(std::string& latin1Bytes);
  static std::string trim(const std::optional<std::string>& text);
};

}  // namespace kelo
