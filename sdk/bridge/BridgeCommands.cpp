/*
 * Maps the command names a page may send to captureless handlers that forward to the web view,
 * each row also fixing how the page is answered and whether a foreign page may run it. Handlers
 * pass the query on still percent-encoded, so decoding is left to the web view's methods. Only the
 * two Value rows return a result; the others return nothing. Lookup hands out pointers into this
 * constant table, so callers neither free nor change a row.
 */
#include "sdk/bridge/BridgeCommands.h"

#include <array>

#include "sdk/bridge/KeloWebView.h"

namespace kelo {

namespace {

using Result = std::optional<std::string>;

// In the order in which names are compared.
const std::array<BridgeCommand, 12> kCommands{{
    {"getSDKAllInfo", [](KeloWebView& v, const BridgeCall& c) -> Result { return v.getSDKAllInfo(c.callback); },
     BridgeAnswer::Value, false},
    {"openSDKWindow", [](KeloWebView& v, const BridgeCall& c) -> Result { v.parseOpenSDKWindow(c.query); return {}; },
     BridgeAnswer::Null, false},
    {"setValueAndKeyToEquipmentApp",
     [](KeloWebView& v, const BridgeCall& c) -> Result { v.parseSaveKeyValueToApp(c.query); return {}; },
     BridgeAnswer::Null, false},
    {"setValueAndKeyToEquipmentGlobal",
     [](KeloWebView& v, const BridgeCall& c) -> Result { v.parseSaveKeyValueToGlobal(c.query); return {}; },
     BridgeAnswer::Null, false},
    {"closeWindow", [](KeloWebView& v, const BridgeCall&) -> Result { v.closeWindow(); return {}; },
     BridgeAnswer::Null, false},
    {"closeByChangePage", [](KeloWebView& v, const BridgeCall&) -> Result { v.closeByChangePage(); return {}; },
     BridgeAnswer::Null, false},
    {"callback", [](KeloWebView& v, const BridgeCall& c) -> Result { v.keloWebViewCallBack(c.query); return {}; },
     BridgeAnswer::Null, false},
    // The decoded callback is the script itself; the dispatch evaluates it.
    {"calljs", [](KeloWebView&, const BridgeCall&) -> Result { return {}; }, BridgeAnswer::Script, false},
    {"getOrderInfo", [](KeloWebView& v, const BridgeCall& c) -> Result { return v.getOrderInfo(c.callback); },
     BridgeAnswer::Value, false},
    {"doPay", [](KeloWebView& v, const BridgeCall& c) -> Result { v.doPay(c.query); return {}; },
     BridgeAnswer::Null, true},
    {"removeWebView", [](KeloWebView& v, const BridgeCall&) -> Result { v.closePayWebView(); return {}; },
     BridgeAnswer::Null, true},
    {"removeCache", [](KeloWebView& v, const BridgeCall& c) -> Result { v.removeCache(c.query); return {}; },
     BridgeAnswer::Null, false},
}};

}  // namespace

const BridgeCommand* findBridgeCommand(const std::string& name) {
  // Compares whole strings in table order, first match wins: "doPay" is found at the tenth row,
  // "dopay" nowhere. The array's size must equal its rows, since a spare one would have a null
  // name, which this comparison cannot take.
  for (const auto& command : kCommands)
    if (name == command.name) return &command;
  // An empty name also ends here, as no row has one.
  return nullptr;
}

}  // namespace kelo
