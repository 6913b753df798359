#pragma once
// The page the WebKit benchmarks load, in the SDK's window and in the bare
// floors alike. Nothing runs on load; the native side starts a round with
// runRound(MODE, COMMAND, COUNT) and the page reports it with
// alert("round:MICROSECONDS_PER_ROUND_TRIP").
//   MODE "nav": location.href = "kelo://COMMAND?i=N#benchAnswer" and wait for
//               benchAnswer(value) before the next one.
//   MODE "msg": window.webkit.messageHandlers.bench.postMessage("answer"),
//               answered by benchAnswer(null) evaluated from native code.
//   MODE "helper": kelo.call(COMMAND, {i: N}) of the page helper (over the
//               SDK's page channel) and wait for its answer.
//   MODE "msgburst" / "helperburst": bursts of 100 sent in one task, half
//               asking for an answer and half not, each burst waiting for its
//               50 answers; COUNT is rounded down to whole bursts.
// The page loads kelo-bridge.js from its folder (the SDK's page helper).
namespace kelo::bench {

inline constexpr const char* kBenchPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>bench</title><script src="kelo-bridge.js"></script></head>
<body style="background: #fff"><p id="state">ready</p><script>
  var benchMode = "", benchCommand = "", benchTotal = 0, benchDone = 0, benchStart = 0, benchLast = null;
  var BURST = 100, benchPending = 0;
  function benchNext() {
    if (benchMode === "nav") {
      location.href = "kelo://" + benchCommand + "?i=" + benchDone + "#benchAnswer";
    } else if (benchMode === "helper") {
      kelo.call(benchCommand, {i: benchDone}).then(benchAnswer);
    } else if (benchMode === "msgburst") {
      benchPending = BURST / 2;
      for (var i = 0; i < BURST; i++)
        window.webkit.messageHandlers.bench.postMessage(i % 2 ? "none" : "answer");
    } else if (benchMode === "helperburst") {
      var calls = [];
      for (var j = 0; j < BURST; j++)
        calls.push(kelo.call(benchCommand, {i: benchDone + j}, {answer: j % 2 === 0}));
      Promise.all(calls).then(function () { benchDone += BURST - 1; benchAnswer(null); });
    } else {
      window.webkit.messageHandlers.bench.postMessage("answer");
    }
  }
  function benchAnswer(value) {
    benchLast = value;
    if (benchMode === "msgburst") {
      if (--benchPending > 0) return;
      benchDone += BURST - 1;
    }
    benchDone++;
    if (benchDone < benchTotal) { benchNext(); return; }
    var us = (performance.now() - benchStart) * 1000 / benchTotal;
    alert("round:" + us.toFixed(3));
  }
  function runRound(mode, command, count) {
    benchMode = mode; benchCommand = command; benchDone = 0;
    benchTotal = /burst$/.test(mode) ? Math.max(BURST, count - count % BURST) : count;
    benchStart = performance.now();
    benchNext();
  }
</script></body></html>)html";

}  // namespace kelo::bench
