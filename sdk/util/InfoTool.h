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
  static std::string getUUID();        // below system 7 the MAC, else the advertising identifier
  static std::string getMACAddress();  // "0a:1b:2c:3d:4e:5f" or "" (logs the failure)
  static std::string createFile();     // installation identifier kept in Documents/file2.txt
  static int majorSystemVersion();     // leading integer of the system version, 0 when none

  // String operations.
  static std::string getMD5String(const std::string& text);  // 32 uppercase hex digits
  static std::string changeString(const std::string& text);  // part after the last "/"
  static std::string& replaceHtmlEntities(std::string& latin1Bytes);
  static std::string trim(const std::optional<std::string>& text);
};

}  // namespace kelo
