/*
 * account.js — log-in steps shared by the login and the register page.
 * Needs kelo-bridge.js.
 */
(function (global) {
  "use strict";

  function validate(username, password) {
    if (!username) return "请输入账号";
    if (!password) return "请输入密码";
    return "";
  }

  /**
   * Logs the user in with the API server and hands the result to the SDK:
   * keeps the page state in the app store, reports the login to the game and
   * closes the SDK. `info` is the all-info object read when the page loaded
   * (may be null). Rejects with an Error whose message can be shown.
   */
  function loginAndFinish(username, password, info) {
    return kelo.api("/api/login", { username: username, password: password }).then(function (answer) {
      return finish(answer, username, info);
    });
  }

  /** Hands an answer of the API server that carries an access token (login or
   *  register) to the SDK, as loginAndFinish does after logging in. */
  function finish(answer, username, info) {
    return Promise.resolve().then(function () {
      var token = answer.access_token || answer.AccessToken || answer.token;
      if (!token || typeof token !== "string") throw new Error("服务器返回的数据无效");
      var name = typeof answer.username === "string" && answer.username ? answer.username : username;
      var userId = answer.user_id !== undefined ? answer.user_id
                 : answer.GameUserId !== undefined ? answer.GameUserId
                 : answer.id !== undefined ? answer.id : "";
      var previous = kelo.storeData(info && info.appinfo) || {};
      var count = (parseInt(previous.loginCount, 10) || 0) + 1;
      var state = {
        loginCount: String(count),
        template: "default",
        AccessToken: token,
        GameUserId: String(userId),
        username: name
      };
      return kelo.call("setValueAndKeyToEquipmentApp", { value: JSON.stringify(state) })
        .then(function () {
          return kelo.call("callback", {
            key: "login",
            value: kelo.loginValue({ username: name, access_token: token, user_id: String(userId) })
          });
        })
        .then(function () { return kelo.call("closeWindow"); });
    });
  }

  /** Fills an element with the app name of the all-info object, if any. */
  function showAppName(info, element, prefix) {
    var name = info && info.sdkinfo && info.sdkinfo.appname;
    if (typeof name === "string" && name) element.textContent = (prefix || "") + name;
  }

  global.keloAccount = { validate: validate, loginAndFinish: loginAndFinish, finish: finish, showAppName: showAppName };
})(window);
