// The console's style sheet (/console/console.css).
#include "server/ConsolePages.h"

namespace kelo::console {

// Styles the console's tables, event filters, chart and login form, in one string served as it
// stands. Its selectors must match what the script creates: event and expanded rows, the detail
// and filters boxes, and the bar, axis and label classes in the chart. The chart's 600 by 120
// pixels equal the script's viewBox, so at full width one drawing unit is one pixel. Breaking
// words anywhere keeps long values such as hashes inside their cells, and #status keeps its height
// while empty.
const char* const kStyleSheet = R"CSS(body{margin:0;font:14px/1.4 system-ui,sans-serif;color:#1d2330;background:#f5f6f8}
header{display:flex;gap:24px;align-items:center;padding:10px 20px;background:#1d2330;color:#fff}
header nav{display:flex;gap:16px;flex:1}header a{color:#cfd6e4;text-decoration:none}
header a[aria-current=page]{color:#fff;border-bottom:2px solid #5aa0ff}
header button{background:none;border:1px solid #cfd6e4;color:#fff;border-radius:4px;padding:3px 10px;cursor:pointer}
main{padding:16px 20px}h1{font-size:20px;margin:0 0 8px}h2{font-size:16px;margin:20px 0 8px}
#status{color:#5b6475;margin:0 0 10px;min-height:1.4em}
table{border-collapse:collapse;width:100%;background:#fff;box-shadow:0 1px 2px rgba(0,0,0,.08)}
th,td{text-align:left;padding:6px 10px;border-bottom:1px solid #e6e8ec;vertical-align:top;word-break:break-all}
th{background:#eef0f4;font-weight:600}tr.event{cursor:pointer}tr.event:hover{background:#f0f6ff}
tr.expanded td{background:#fafbfc}.detail pre{margin:6px 0 0;white-space:pre-wrap}
.filters{display:flex;gap:14px;flex-wrap:wrap;margin:0 0 10px}.filters input{width:140px}
#chart{width:100%;max-width:600px;height:120px;display:block;margin:0 0 12px;background:#fff}
#chart .bar{fill:#5aa0ff}#chart .axis{stroke:#9aa3b2}#chart .label{font-size:10px;fill:#5b6475}
.login{max-width:320px;margin:80px auto;background:#fff;padding:24px;border-radius:8px;box-shadow:0 1px 4px rgba(0,0,0,.12)}
.login label{display:block;margin:12px 0}.login input{display:block;width:100%;box-sizing:border-box;margin-top:4px;padding:6px}
.login button{padding:6px 16px}#problem{color:#b3261e}
)CSS";

}  // namespace kelo::console
