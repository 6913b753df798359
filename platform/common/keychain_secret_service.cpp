// The Secret Service store of keychain items (GNOME Keyring, KWallet,
// KeePassXC, ...) through libsecret. An item is found by three attributes:
// "application" (the bundle identifier, or the executable's name without one),
// "service" and "account"; its data is the secret, as bytes. Only attribute
// names and values reach log lines, never a secret.
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "platform/app_environment.h"
#include "platform/common/glib_ptr.h"
#include "platform/bundle.h"
#include "platform/common/keychain_stores.h"
#include "platform/log.h"

namespace platform::secret_service_keychain {

namespace {

constexpr const char* kApplication = "application";
constexpr const char* kService = "service";
constexpr const char* kAccount = "account";
// Bounds only the ReadAlias call in answers(); connecting to the bus before it is not covered.
constexpr int kProbeTimeoutMs = 5000;

// Without a bundle identifier the last part of the data directory is used:
// "/home/u/.local/share/game" gives "game". With no slash in it, rfind returns npos, adding 1
// wraps to 0, and the whole string is kept. A different result here means items stored earlier are
// no longer found.
std::string application() {
  if (auto id = Bundle::main().bundleIdentifier(); id && !id->empty()) return *id;
  std::string dir = appEnvironment().dataDir;
  return dir.substr(dir.rfind('/') + 1);
}

const SecretSchema* schema() {
  // The name does not take part in lookups: items stay found whatever wrote them.
  static const SecretSchema instance = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{kApplication, SECRET_SCHEMA_ATTRIBUTE_STRING},
       {kService, SECRET_SCHEMA_ATTRIBUTE_STRING},
       {kAccount, SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &instance;
}

using Attributes = GHashTablePtr;

// The lookup attributes of a query: the application always, service and
// account when the query names them.
Attributes lookupAttributes(const KeychainAttributes& query, std::string& label) {
  // The table frees its keys and values with g_free, so put() must hand it heap copies of both.
  Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  auto put = [&](const char* key, const std::string& value) {
    // c_str() ends at the first NUL, so "a\0b" would go in as "a" and hit another item; the
    // callers turn such names away with holdsNul() first.
    g_hash_table_insert(table.get(), g_strdup(key), g_strdup(value.c_str()));
  };
  const std::string app = application();
  put(kApplication, app);
  // The label names the item in log lines and is stored with it by add(): application "game" and
  // service "login" give "game login". The account is left out.
  label = app;
  if (auto it = query.find(kSecAttrService); it != query.end()) {
    put(kService, it->second);
    label += " " + it->second;
  }
  if (auto it = query.find(kSecAttrAccount); it != query.end()) put(kAccount, it->second);
  return table;
}

bool holdsNul(const KeychainAttributes& query) {
  for (const char* key : {kSecAttrService, kSecAttrAccount})
    if (auto it = query.find(key); it != query.end() && it->second.find('\0') != std::string::npos) return true;
  return false;
}

// A query that names no class counts as a generic password.
bool supportedClass(const KeychainAttributes& attributes) {
  auto it = attributes.find(kSecClass);
  return it == attributes.end() || it->second == kSecClassGenericPassword;
}

// One pointer per thread, so a worker that collects its lines does not divert those of other
// threads.
thread_local std::vector<std::string>* collected = nullptr;

// One line per failure, naming the operation and the item, never its data.
void logError(const char* operation, const std::string& label, GError* error) {
  // Callers may pass the error of a call that succeeded: null logs nothing. Otherwise the error is
  // freed here and must not be used afterwards.
  if (!error) return;
  std::string line = std::string("Secret Service ") + operation + " of " + label + " failed: " + error->message;
  g_error_free(error);
  if (collected)
    collected->push_back(std::move(line));
  else
    NSLog(line);
}

// A session bus this process can reach without starting one: GIO would
// otherwise launch a private bus through X11 and ask it.
bool sessionBusKnown() {
  // A set address is taken as it is, without a check; only the fallback looks for a real socket,
  // such as /run/user/1000/bus.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

// Blocks the caller while it asks for the collection behind the alias "default". A failure at any
// step is a plain false and logs nothing.
bool answers() {
  if (!sessionBusKnown()) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
      g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  const gchar* path = nullptr;
  // "&o" lends a pointer into the reply, so the path is compared before the reply is released. The
  // service answers "/" when no collection has the alias.
  g_variant_get(reply, "(&o)", &path);
  const bool hasDefault = path && std::string(path) != "/";
  g_variant_unref(reply);
  return hasDefault;
}

KeychainStatus add(const KeychainAttributes& attributes, const std::string& data) {
  if (!supportedClass(attributes) || holdsNul(attributes)) return KeychainStatus::IOError;
  KeychainAttributes full = attributes;
  // A name left out is stored as an empty string, so each item carries all three attributes.
  // Otherwise the lookup would leave that attribute open, and storing could replace an item with
  // another account.
  full.try_emplace(kSecAttrService, "");
  full.try_emplace(kSecAttrAccount, "");
  std::string label;
  Attributes lookup = lookupAttributes(full, label);
  // The length is passed along, so secrets that hold NUL bytes are kept whole.
  SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream");
  GError* error = nullptr;
  // Storing under the same attributes replaces the item in one step.
  gboolean ok = secret_password_storev_binary_sync(schema(), lookup.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                   value, nullptr, &error);
  secret_value_unref(value);
  logError("store", label, error);
  return ok ? KeychainStatus::Success : KeychainStatus::IOError;
}

// A name missing from the query is not compared: with only a service given, an item of any account
// can answer. `data` is written only on success.
KeychainStatus copyMatching(const KeychainAttributes& attributes, std::string& data) {
  if (!supportedClass(attributes) || holdsNul(attributes)) return KeychainStatus::ItemNotFound;
  std::string label;
  Attributes lookup = lookupAttributes(attributes, label);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookupv_binary_sync(schema(), lookup.get(), nullptr, &error);
  logError("lookup", label, error);
  // Null means either no match or a failed lookup; the caller gets the same status for both, and
  // only the log line tells them apart.
  if (!value) return KeychainStatus::ItemNotFound;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // The bytes belong to `value`, so they are copied before it is released.
  data.assign(bytes, length);
  secret_value_unref(value);
  return KeychainStatus::Success;
}

KeychainStatus deleteItems(const KeychainAttributes& attributes) {
  if (!supportedClass(attributes) || holdsNul(attributes)) return KeychainStatus::ItemNotFound;
  std::string label;
  Attributes lookup = lookupAttributes(attributes, label);
  GError* error = nullptr;
  // False without an error means that nothing matched, which is why the error is tested first.
  gboolean removed = secret_password_clearv_sync(schema(), lookup.get(), nullptr, &error);
  if (error) {
    logError("delete", label, error);
    return KeychainStatus::IOError;
  }
  return removed ? KeychainStatus::Success : KeychainStatus::ItemNotFound;
}

// Only the pointer is kept: the vector must live until this thread calls again with null.
void collectLogLines(std::vector<std::string>* lines) { collected = lines; }

bool accepts(const KeychainAttributes& attributes) { return supportedClass(attributes) && !holdsNul(attributes); }

namespace {

std::string attribute(GHashTable* attributes, const char* name) {
  auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, name));
  return value ? value : "";
}

}  // namespace

// An empty query leaves the application as the only attribute, which finds all its items. No items
// gives an empty vector, while nullopt means the answer can't be relied on as complete.
std::optional<std::vector<Item>> allItems() {
  std::string label;
  Attributes lookup = lookupAttributes({}, label);
  GError* error = nullptr;
  // Without SECRET_SEARCH_ALL the search would stop at one match.
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  GList* found = secret_password_searchv_sync(schema(), lookup.get(), flags, nullptr, &error);
  if (error) {
    logError("search", label, error);
    return std::nullopt;
  }
  std::vector<Item> items;
  bool whole = true;
  for (GList* at = found; at; at = at->next) {
    auto* retrievable = SECRET_RETRIEVABLE(at->data);
    SecretValue* value = secret_retrievable_retrieve_secret_sync(retrievable, nullptr, &error);
    if (!value) {
      logError("lookup", label, error);
      // logError() has freed the error, and GLib needs a null one for the next call.
      error = nullptr;
      // One secret that can't be read spoils the whole answer, since a caller would take the
      // missing item for a deleted one. The loop still goes on, so that each failure is logged.
      whole = false;
      continue;
    }
    GHashTable* attributes = secret_retrievable_get_attributes(retrievable);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    items.push_back({attribute(attributes, kService), attribute(attributes, kAccount), std::string(bytes, length)});
    secret_value_unref(value);
    g_hash_table_unref(attributes);
  }
  g_list_free_full(found, g_object_unref);
  if (!whole) return std::nullopt;
  return items;
}

}  // namespace platform::secret_service_keychain
