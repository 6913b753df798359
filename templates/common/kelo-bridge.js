/*
 * kelo-bridge.js — the pages' side of the kelo:// bridge.
 *
 * A page asks the SDK for work by navigating to kelo://COMMAND?QUERY#CALLBACK.
 * The SDK refuses that navigation, runs the command and, when a callback is
 * named, evaluates CALLBACK(VALUE); in the document (and frame) that sent the
 * command, and only there.
 *
 *   kelo.call(command, params, opts)  -> Promise of the answer value
 *   kelo.url(command, params, cb)     -> the bridge URL text
 *   kelo.api(path, body)              -> Promise of the API server's JSON answer
 *   kelo.loginValue(obj)              -> JSON text usable as "value" of the login callback
 *   kelo.storeData(store)             -> the page's own data out of an "appinfo"/"global" store
 *   kelo.apiBase                      -> the API server's base URL
 *
 * Two transports. When the SDK gives the page its channel
 * (window.nativeChannel.postMessage("COMMAND?QUERY#CALLBACK")), commands go
 * over it: nothing navigates, any number may be in flight at once, and they
 * run in the order sent. Otherwise each command is a navigation; then they go
 * out one at a time, after the page's load event (a navigation while the page
 * is being parsed cuts the document off), and each waits until the SDK has
 * answered it (or, for commands whose answer cannot come back to this page, a
 * short moment), since two navigations issued in one task keep only the last.
 *
 * This file is shared by the packages "default" and "tmp5"; keep the copies equal.
 */
(function (global) {
  "use strict";

  var DEFAULT_API = "https://127.0.0.1:8443";

  // The API base comes from config.js (written into the package by the server
  // that packs it) when present, otherwise the development server's address.
  var apiBase = String(global.KELO_API || DEFAULT_API).replace(/\/+$/, "");

  // Every command answers a named callback (with null when it has no value),
  // except "calljs", whose fragment is the script itself and which never answers.
  var NO_ANSWER = { calljs: true };

  var ANSWER_TIMEOUT_MS = 2000; // the SDK normally answers within a millisecond
  var TICK_MS = 60;             // time a navigation needs to reach the SDK

  // Callback names are unique per page and call, so that no answer ever
  // resolves another call's promise.
  var pageId = Math.random().toString(36).slice(2, 10);
  var counter = 0;
  var queue = Promise.resolve();

  function encode(value) {
    return encodeURIComponent(value === undefined || value === null ? "" : String(value));
  }

  /** Builds kelo://COMMAND?k=v&...#callback; each value percent-encoded once. */
  function url(command, params, callbackName) {
    var text = "kelo://" + command;
    var pairs = [];
    if (params) {
      Object.keys(params).forEach(function (key) {
        pairs.push(encode(key) + "=" + encode(params[key]));
      });
    }
    if (pairs.length) text += "?" + pairs.join("&");
    if (callbackName) text += "#" + callbackName;
    return text;
  }

  function channel() {
    var c = global.nativeChannel;
    return c && typeof c.postMessage === "function" ? c : null;
  }

  function defaultTransport(bridgeUrl) {
    var c = channel();
    if (c) c.postMessage(bridgeUrl.slice("kelo://".length));
    else global.location.href = bridgeUrl;
  }

  var loaded = null;
  function whenLoaded() {
    if (!loaded) {
      loaded = new Promise(function (resolve) {
        if (global.document.readyState === "complete") resolve();
        else global.addEventListener("load", function () { setTimeout(resolve, 0); });
      });
    }
    return loaded;
  }

  function issue(command, params, opts) {
    opts = opts || {};
    var wantsAnswer = opts.answer !== undefined ? !!opts.answer : !NO_ANSWER[command];
    return new Promise(function (resolve) {
      if (!wantsAnswer) {
        kelo.transport(url(command, params, null));
        if (opts.overChannel) resolve(undefined);
        else setTimeout(function () { resolve(undefined); }, opts.tick || TICK_MS);
        return;
      }
      var name = "__kelo_cb_" + pageId + "_" + (++counter);
      var timer = null;
      var done = function (value) {
        if (timer !== null) clearTimeout(timer);
        timer = null;
        delete global[name];
        resolve(value);
      };
      global[name] = function (value) { done(value === undefined ? null : value); };
      timer = setTimeout(function () {
        // No answer: not inside the SDK, or the command was refused.
        // Leave a harmless stub so that a late answer finds a function.
        timer = null;
        global[name] = function () { delete global[name]; };
        resolve(undefined);
      }, opts.timeout || ANSWER_TIMEOUT_MS);
      kelo.transport(url(command, params, name));
    });
  }

  /**
   * Queues a bridge command. Resolves with the answer: the value for
   * "getSDKAllInfo" and "getOrderInfo", null for the other commands, and
   * undefined when no answer came (outside the SDK, or a refused command).
   * Never rejects.
   * opts: {answer: bool, timeout: ms, tick: ms}
   */
  function call(command, params, opts) {
    opts = opts || {};
    if (kelo.transport === defaultTransport && channel()) {
      return issue(command, params, Object.assign({}, opts, { overChannel: true }));
    }
    var job = queue.then(whenLoaded).then(function () { return issue(command, params, opts); });
    queue = job.then(function () {}, function () {});
    return job;
  }

  /** JSON text that survives the "callback" command, which percent-decodes the
   *  whole query once and then splits it at "&" and "=": those characters (and
   *  "+") are written as JSON unicode escapes, which read back unchanged. */
  function loginValue(obj) {
    return JSON.stringify(obj).replace(/[&=+]/g, function (c) {
      return "\\u00" + c.charCodeAt(0).toString(16);
    });
  }

  /** The page's data from a store of the all-info object: the store is
   *  {"data": TEXT} (or "" when empty); TEXT is parsed as JSON when it can be. */
  function storeData(store) {
    if (!store || typeof store !== "object" || typeof store.data !== "string") return null;
    try {
      var parsed = JSON.parse(store.data);
      return parsed && typeof parsed === "object" ? parsed : null;
    } catch (e) {
      return null;
    }
  }

  // User-facing texts for the API server's error codes ({"error": CODE, "message": ...}).
  var ERROR_TEXT = {
    invalid_credentials: "账号或密码错误",
    username_taken: "该账号已被注册",
    bad_username: "账号格式不正确",
    bad_password: "密码长度应为6-256位",
    bad_request: "请求无效，请检查输入",
    bad_amount: "订单金额无效",
    bad_channel: "不支持的支付方式",
    bad_order_no: "订单号无效",
    already_paid: "订单已支付",
    order_conflict: "订单号已用于其他订单",
    unauthorized: "登录已失效，请重新登录"
  };

  /**
   * POSTs a JSON body to the API server and resolves with its JSON answer.
   * The body is sent as text/plain so that the cross-origin request from a
   * file page needs no preflight. Rejects with an Error whose message can be
   * shown to the user and whose "code" is the server's error code ("" when
   * the server gave none).
   */
  function api(path, body, timeoutMs) {
    var controller = typeof AbortController === "function" ? new AbortController() : null;
    var timer = setTimeout(function () { if (controller) controller.abort(); }, timeoutMs || 15000);
    return fetch(kelo.apiBase + path, {
      method: "POST",
      body: JSON.stringify(body || {}),
      signal: controller ? controller.signal : undefined,
      credentials: "omit",
      cache: "no-store"
    }).then(function (res) {
      return res.text().then(function (text) {
        var data = null;
        try { data = text ? JSON.parse(text) : null; } catch (e) { data = null; }
        if (!res.ok) {
          var code = data && typeof data.error === "string" ? data.error : "";
          var failure = new Error(ERROR_TEXT[code] || "服务器错误（" + res.status + "）");
          failure.code = code;
          throw failure;
        }
        if (!data || typeof data !== "object") throw new Error("服务器返回的数据无效");
        return data;
      });
    }, function () {
      throw new Error("网络连接失败，请稍后重试");
    }).finally(function () { clearTimeout(timer); });
  }

  var kelo = {
    apiBase: apiBase,
    url: url,
    call: call,
    api: api,
    loginValue: loginValue,
    storeData: storeData,
    /** Sends one bridge URL (over the channel when there is one); replaceable for tests. */
    transport: defaultTransport
  };

  global.kelo = kelo;
})(window);
