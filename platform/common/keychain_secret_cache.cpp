// The Secret Service answers over D-Bus from another process, which can take
// long: a busy or starting daemon, a keyring being unlocked. So the keychain
// keeps the app's items in memory while that store is used: reads answer from
// it, writes change it at once and reach the service in order on a worker.
// The items are loaded on a worker when a program starts using the store, and
// again after reads (at most every few seconds), so another process's changes
// are seen.
// Only a read or delete before the first load has ended asks the service
// itself, as the store always did.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/common/keychain_stores.h"
#include "platform/backend.h"
#include "platform/log.h"
#include "platform/worker.h"

namespace platform::secret_cache {

namespace {

namespace service = secret_service_keychain;

constexpr double kReloadInterval = 2.0;  // seconds between loads that follow reads

using Key = std::pair<std::string, std::string>;  // service, account
using Items = std::map<Key, std::string>;

// A write this process made, until the service is known to have it.
struct Change {
  std::uint64_t number = 0;
  KeychainAttributes query;
  std::optional<std::string> data;  // nothing: a delete
};

struct Cache {
  bool loaded = false;
  Items items;
  std::deque<Change> unconfirmed;
  std::uint64_t changes = 0;  // numbers the changes
  std::uint64_t epoch = 0;    // a new store choice drops earlier answers
  bool loadQueued = false;
  double lastLoad = 0;
  SerialWork work;
};

Cache& cache() {
  static auto* instance = new Cache;  // outlives workers still finishing
  return *instance;
}

std::optional<std::string> named(const KeychainAttributes& query, const char* name) {
  auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

bool matches(const Key& key, const KeychainAttributes& query) {
  auto service = named(query, kSecAttrService);
  auto account = named(query, kSecAttrAccount);
  return (!service || *service == key.first) && (!account || *account == key.second);
}

// Applies a change as the service would; true when a delete removed something.
bool applyTo(Items& items, const Change& change) {
  if (change.data) {
    items[{named(change.query, kSecAttrService).value_or(""), named(change.query, kSecAttrAccount).value_or("")}] =
        *change.data;
    return true;
  }
  bool removed = false;
  for (auto it = items.begin(); it != items.end();) {
    if (matches(it->first, change.query)) {
      it = items.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  return removed;
}

// Runs a call to the service; its failure lines wait in `lines` for the run
// loop's thread (log sinks belong to it).
template <typename Call>
auto onWorker(const std::shared_ptr<std::vector<std::string>>& lines, Call call) {
  service::collectLogLines(lines.get());
  auto result = call();
  service::collectLogLines(nullptr);
  return result;
}

void logAll(const std::vector<std::string>& lines) {
  for (const auto& line : lines) NSLog(line);
}

// What the service answered, with this process's later writes over it.
void takeLoad(const std::vector<service::Item>& found, std::uint64_t seenUpTo) {
  Cache& c = cache();
  c.items.clear();
  for (const auto& item : found) c.items[{item.service, item.account}] = item.data;
  for (const auto& change : c.unconfirmed)
    if (change.number > seenUpTo) applyTo(c.items, change);
  c.loaded = true;
}

void queueLoad() {
  Cache& c = cache();
  if (c.loadQueued) return;
  c.loadQueued = true;
  c.lastLoad = runLoop().now();
  auto found = std::make_shared<std::optional<std::vector<service::Item>>>();
  // Runs after every write queued before it: the answer holds them.
  const std::uint64_t seenUpTo = c.changes;
  const std::uint64_t epoch = c.epoch;
  auto lines = std::make_shared<std::vector<std::string>>();
  c.work.add([found, lines] { *found = onWorker(lines, [] { return service::allItems(); }); },
             [found, lines, seenUpTo, epoch] {
               logAll(*lines);
               Cache& c = cache();
               if (epoch != c.epoch) return;
               c.loadQueued = false;
               if (*found) takeLoad(**found, seenUpTo);
             });
}

// Before the first load has ended: asks the service here, once.
bool ensureLoaded() {
  Cache& c = cache();
  if (c.loaded) return true;
  auto found = service::allItems();
  if (!found) return false;
  // Every unconfirmed write may still be on its way: all go over the answer.
  takeLoad(*found, 0);
  return true;
}

void queueWrite(Change change) {
  Cache& c = cache();
  change.number = ++c.changes;
  applyTo(c.items, change);
  c.unconfirmed.push_back(change);
  const std::uint64_t epoch = c.epoch;
  auto lines = std::make_shared<std::vector<std::string>>();
  c.work.add(
      [change, lines] {
        onWorker(lines, [&change] {
          return change.data ? service::add(change.query, *change.data) : service::deleteItems(change.query);
        });
      },
      [number = change.number, epoch, lines] {
        logAll(*lines);
        Cache& c = cache();
        if (epoch != c.epoch) return;
        // Loads queued from now on hold it; one queued earlier still needs it.
        for (auto it = c.unconfirmed.begin(); it != c.unconfirmed.end(); ++it)
          if (it->number == number) {
            c.unconfirmed.erase(it);
            break;
          }
      });
}

}  // namespace

void start() {
  Cache& c = cache();
  ++c.epoch;
  c.loaded = false;
  c.loadQueued = false;
  c.items.clear();
  c.unconfirmed.clear();
  queueLoad();
}

KeychainStatus add(const KeychainAttributes& attributes, const std::string& data) {
  if (!service::accepts(attributes)) return KeychainStatus::IOError;
  queueWrite({0, attributes, data});
  return KeychainStatus::Success;
}

KeychainStatus copyMatching(const KeychainAttributes& attributes, std::string& data) {
  if (!service::accepts(attributes) || !ensureLoaded()) return KeychainStatus::ItemNotFound;
  Cache& c = cache();
  if (runLoop().now() - c.lastLoad >= kReloadInterval) queueLoad();
  for (const auto& [key, value] : c.items) {
    if (!matches(key, attributes)) continue;
    data = value;
    return KeychainStatus::Success;
  }
  return KeychainStatus::ItemNotFound;
}

KeychainStatus deleteItems(const KeychainAttributes& attributes) {
  if (!service::accepts(attributes)) return KeychainStatus::ItemNotFound;
  if (!ensureLoaded()) return KeychainStatus::IOError;
  Items& items = cache().items;
  bool known = false;
  for (const auto& entry : items) known = known || matches(entry.first, attributes);
  queueWrite({0, attributes, std::nullopt});
  return known ? KeychainStatus::Success : KeychainStatus::ItemNotFound;
}

}  // namespace platform::secret_cache
