/*
 * Holds the login fields in memory, each an optional text, so that a field can be absent as well
 * as empty. Setters take their value by copy or move and check nothing; getters return references
 * into the record, which show any later change to the same field. There is no locking here.
 */
#pragma once
#include <optional>
#include <string>

namespace kelo {

// The logged-in user's record; every field starts as "".
class UserInfo {
 public:
  using Text = std::optional<std::string>;
  const Text& loginCount() const { return loginCount_; }
  void setLoginCount(Text v) { loginCount_ = std::move(v); }
  const Text& temp() const { return temp_; }
  void setTemp(Text v) { temp_ = std::move(v); }
  const Text& accessToken() const { return accessToken_; }
  void setAccessToken(Text v) { accessToken_ = std::move(v); }
  const Text& gameUserId() const { return gameUserId_; }
  void setGameUserId(Text v) { gameUserId_ = std::move(v); }
  const Text& sessionId() const { return sessionId_; }
  void setSessionId(Text v) { sessionId_ = std::move(v); }
  const Text& playAccount() const { return playAccount_; }
  void setPlayAccount(Text v) { playAccount_ = std::move(v); }
  const Text& userName() const { return userName_; }
  void setUserName(Text v) { userName_ = std::move(v); }
  const Text& lastUserName() const { return lastUserName_; }
  void setLastUserName(Text v) { lastUserName_ = std::move(v); }

 private:
  // Empty text, not nullopt: has_value() is true on a fresh record, so test for "" too.
  Text loginCount_ = "", temp_ = "", accessToken_ = "", gameUserId_ = "", sessionId_ = "", playAccount_ = "",
       userName_ = "", lastUserName_ = "";
};

}  // namespace kelo
