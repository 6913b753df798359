/*
 * Holds the process-wide SDK context and answers the SDK's global accessors from it. They go
 * through SdkContext::current(), which builds a context on first use, so a reference taken earlier
 * belongs to the context in use at that time. makeCurrent() swaps contexts and parks the old one
 * instead of releasing it.
 */
#include "sdk/facade/SdkContext.h"

#include <vector>

#include "sdk/facade/KeloSDKCore.h"
#include "sdk/report/KeloSDKManager.h"

namespace kelo {

namespace {

// The context in use and those it replaced. Never destroyed: connections
// still under way at exit reach them.
struct Contexts {
  std::shared_ptr<SdkContext> inUse;
  std::vector<std::shared_ptr<SdkContext>> replaced;
};

Contexts& contexts() {
  static auto* instance = new Contexts;
  return *instance;
}

}  // namespace

// Members initialise in the header's declaration order: services_ has to come first because the
// other two are built from it, and reports_ before core_, which receives it.
SdkContext::SdkContext()
    : services_(PageServices::fresh()),
      reports_(KeloSDKManager::create(services_.environment, services_.info)),
      core_(std::make_shared<KeloSDKCore>(services_, reports_)) {}

SdkContext::~SdkContext() = default;

SdkContext& SdkContext::current() {
  auto& inUse = contexts().inUse;
  if (!inUse) inUse = std::make_shared<SdkContext>();
  return *inUse;
}

// A null context leaves none in use, and the next current() builds a fresh one.
void SdkContext::makeCurrent(std::shared_ptr<SdkContext> context) {
  auto& all = contexts();
  if (all.inUse) all.replaced.push_back(std::move(all.inUse));
  all.inUse = std::move(context);
}

KeloSDKCore& KeloSDKCore::getInstance() { return SdkContext::current().core(); }

KeloSDKManager& KeloSDKManager::getInstance() { return SdkContext::current().reports(); }

const Settings& settings() { return SdkContext::current().environment().settings(); }

void setSettings(const Settings& settings) { SdkContext::current().environment().setSettings(settings); }

std::string apiURL(const std::string& pathAndQuery) { return SdkContext::current().environment().apiURL(pathAndQuery); }

}  // namespace kelo
