// Plays the SDK's pages of the example game as a player would: check.sh adds
// this script to a copy of the templates that the development server serves.
(function () {
  var page = location.pathname.split("/").pop();
  var $ = function (id) { return document.getElementById(id); };
  // Acts once ready() holds, or after 8 s whatever it says.
  function when(ready, act) {
    var started = Date.now();
    var timer = setInterval(function () {
      if (!ready() && Date.now() - started < 8000) return;
      clearInterval(timer);
      act();
    }, 250);
  }
  function after(ms) {
    var at = Date.now() + ms;
    return function () { return Date.now() >= at; };
  }
  if (page === "default.login.index.html") {
    when(function () { return document.body.getAttribute("data-sdk-info"); }, function () { $("register").click(); });
  } else if (page === "default.register.html") {
    var user = "ex" + Date.now().toString(36);
    when(after(1000), function () {
      $("username").value = user;
      $("password").value = "example-123";
      $("confirm").value = "example-123";
      $("submit").click();
    });
  } else if (page === "user.html") {
    when(function () { return $("username") && $("username").textContent !== "\u2014"; }, function () { $("close").click(); });
  } else if (page === "order.html") {
    when(function () { return $("alipay") && !$("alipay").disabled; }, function () { $("alipay").click(); });
  }
})();
