#include "sdk/bridge/SenderCheck.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "platform/app_environment.h"
#include "platform/bundle.h"
#include "platform/url.h"
#include "sdk/bridge/PagePath.h"
#include "sdk/util/Settings.h"

namespace kelo {

namespace fs = std::filesystem;

namespace {

// "scheme://host[:port]" (or "file://") as the engine gives a document's
// origin; "" when the text names no origin.
std::string normalizedOrigin(const std::string& text) {
  std::string origin = platform::documentOrigin(text);
  return origin == "null" ? "" : origin;
}

std::vector<std::string> allowedOrigins(const Settings& settings) {
  std::vector<std::string> origins;
  for (const auto& origin : settings.bridgeAllowedOrigins) {
    std::string normalized = normalizedOrigin(origin);
    if (!normalized.empty() && normalized != "file://") origins.push_back(normalized);
  }
  if (settings.bridgeAllowedOrigins.empty()) {
    std::string api = normalizedOrigin(settings.apiBaseUrl);
    if (!api.empty() && api != "file://") origins.push_back(api);
  }
  return origins;
}

}  // namespace

bool SenderCheck::isInstalledSender(const platform::NavigationSource& source) {
  std::string key = source.frameOrigin + " " + platform::appEnvironment().dataDir + " " + source.frameURL;
  if (!source.fromApp && key == installedSender_) return true;
  if (!isInstalledPage(source)) return false;
  if (!source.fromApp) installedSender_ = std::move(key);
  return true;
}

// Pages of other origins (the pay web view's cashier) may only run the
// commands the table marks, and only from an allowed origin.
bool SenderCheck::foreignSenderMayRun(const BridgeCommand* command, const platform::NavigationSource& source,
                                      const Settings& settings) {
  if (!command || !command->foreignMayRun) return false;
  std::string origin = normalizedOrigin(source.frameOrigin);
  if (origin.empty() || origin == "file://") return false;
  auto origins = allowedOrigins(settings);
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

// A page installed from the packages (or the bundle's test page), asking from
// a frame that shows such a file with the file origin: nothing opaque, no
// frame the engine could not tell apart. The app's own loads count too.
bool SenderCheck::isInstalledPage(const platform::NavigationSource& source) {
  if (source.fromApp) return true;
  if (source.frameOrigin != "file://") return false;
  auto url = platform::URL::parse(source.frameURL);
  if (!url || !url->isFileURL()) return false;
  auto path = url->filePath();
  if (!path) return false;
  // Lexical: Documents itself need not be looked at (nor made) for this.
  if (pathIsInside(*path, platform::appEnvironment().dataDir + "/Documents")) return true;
  auto testPage = platform::Bundle::main().pathForResource("test", "html");
  return testPage && fs::path(*path).lexically_normal() == fs::path(*testPage).lexically_normal();
}

// A callback name a page outside the installed packages may use: a plain,
// possibly dotted, JavaScript identifier. Anything else would be a script.
bool SenderCheck::isPlainFunctionName(const std::string& name) {
  if (name.empty()) return false;
  bool atStart = true;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '.') {
      if (atStart) return false;
      atStart = true;
      continue;
    }
    bool letter = std::isalpha(u) || c == '_' || c == '$';
    if (!letter && !(std::isdigit(u) && !atStart)) return false;
    atStart = false;
  }
  return !atStart;
}

std::string SenderCheck::describeOrigin(const platform::NavigationSource& source) {
  if (source.frameOrigin.empty()) return "an unknown origin";
  if (source.frameOrigin == "null") return "an opaque origin";
  return source.frameOrigin;
}

}  // namespace kelo
