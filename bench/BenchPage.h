#pragma once
// The page the WebKit benchmarks load, in the SDK's window and in the bare
// floors alike. Nothing runs on load; the native side starts a round with
// runRound(MODE, COMMAND, COUNT) and the page reports it with
// alert("round:MICROSECONDS_PER_ROUND_TRIP").
//   MODE "nav": location.href = "kelo://COMMAND?i=N#benchAnswer" and wait for
//               benchAnswer(value) before the next one.
//   MODE "msg": window.webkit.messageHandlers.bench.postMessage(N), answered by
//               benchAnswer(null) evaluated from native code.
namespace kelo::bench {

inline constexpr const char* kBenchPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>bench</title></head>
<body style="background: #fff"><p id="state">ready</p><script>
  var benchMode = "", benchCommand = "", benchTotal = 0, benchDone = 0, benchStart = 0, benchLast = null;
  function benchNext() {
    if (benchMode === "nav") {
      location.href = "kelo://" + benchCommand + "?i=" + benchDone + "#benchAnswer";
    } else {
      window.webkit.messageHandlers.bench.postMessage(benchDone);
    }
  }
  function benchAnswer(value) {
    benchLast = value;
    benchDone++;
    if (benchDone < benchTotal) { benchNext(); return; }
    var us = (performance.now() - benchStart) * 1000 / benchTotal;
    alert("round:" + us.toFixed(3));
  }
  function runRound(mode, command, count) {
    benchMode = mode; benchCommand = command; benchTotal = count; benchDone = 0;
    benchStart = performance.now();
    benchNext();
  }
</script></body></html>)html";

}  // namespace kelo::bench
