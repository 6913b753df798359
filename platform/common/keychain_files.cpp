// The file store of keychain items: dataDir/Keychain/<hex SHA-256 of service and account>,
// mode 0600 in a 0700 folder. An item file reads:
//   "kelo-keychain-item 1\n"
//   for each attribute: "a <key bytes> <value bytes>\n" key value "\n"
//   "d <data bytes>\n" data
#include "platform/common/keychain_stores.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "platform/app_environment.h"
#include "platform/files.h"

namespace platform {
namespace {

// decode accepts only this exact line, so a changed header makes the items already stored
// undecodable.
constexpr const char* kHeader = "kelo-keychain-item 1\n";

struct Item {
  KeychainAttributes attributes;
  std::string data;
};

// A missing attribute reads as "", so callers cannot tell it from an empty one.
std::string attribute(const KeychainAttributes& attributes, const char* key) {
  auto it = attributes.find(key);
  return it == attributes.end() ? std::string() : it->second;
}

std::string itemFileName(const KeychainAttributes& attributes) {
  std::string service = attribute(attributes, kSecAttrService), account = attribute(attributes, kSecAttrAccount);
  // The same few items are looked up again and again (the page stores on
  // every all-info answer): their names are kept rather than hashed anew.
  struct Known {
    std::string service, account, fileName;
  };
  constexpr std::size_t kKept = 8;
  static thread_local std::vector<Known> known;
  for (const auto& k : known)
    if (k.service == service && k.account == account) return k.fileName;
  // The length in front keeps different pairs apart when a value contains a newline: service "a",
  // newline, "b" with account "c" starts with 3, while service "a" with account "b", newline, "c"
  // starts with 1. Any change here renames the files, and stored items are no longer found by
  // service and account.
  std::string key = std::to_string(service.size()) + ":" + service + "\n" + account;
  std::string fileName = sha256Hex(key);
  // Drops the entry added first, even if it was used recently. The list is per thread, so it needs
  // no lock.
  if (known.size() == kKept) known.erase(known.begin());
  known.push_back({std::move(service), std::move(account), fileName});
  return fileName;
}

// The lengths stand before the bytes, so keys and values may hold spaces, newlines or any other
// byte unescaped. Key "k1" with value "bob" gives the line "a 2 3" and then "k1bob". The data
// comes last and has no newline after it.
std::string encode(const Item& item) {
  std::string out = kHeader;
  for (const auto& [key, value] : item.attributes) {
    out += "a " + std::to_string(key.size()) + " " + std::to_string(value.size()) + "\n";
    out += key + value + "\n";
  }
  out += "d " + std::to_string(item.data.size()) + "\n" + item.data;
  return out;
}

bool readNumber(const std::string& text, std::size_t& pos, std::size_t& number) {
  std::size_t start = pos;
  number = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    // Stops at a 14th digit, so a number has at most 13 and neither it nor the sum of two lengths
    // can overflow a 64-bit size_t.
    if (pos - start > 12) return false;
    number = number * 10 + static_cast<std::size_t>(text[pos] - '0');
    ++pos;
  }
  return pos > start;
}

// Strict by design of the format: an unknown tag, a wrong separator or a length that does not fit
// rejects the whole item. pos is moved past each part as it is checked.
std::optional<Item> decode(const std::string& text) {
  std::string header = kHeader;
  if (!text.starts_with(header)) return std::nullopt;
  Item item;
  std::size_t pos = header.size();
  while (pos + 2 <= text.size()) {
    char tag = text[pos];
    if (text[pos + 1] != ' ') return std::nullopt;
    pos += 2;
    if (tag == 'a') {
      std::size_t keyLength = 0, valueLength = 0;
      if (!readNumber(text, pos, keyLength) || pos >= text.size() || text[pos++] != ' ') return std::nullopt;
      if (!readNumber(text, pos, valueLength) || pos >= text.size() || text[pos++] != '\n') return std::nullopt;
      // The 1 is the newline after the value: lengths 2 and 3 need 6 more bytes. This check also
      // keeps the read of that newline inside the text. Since pos is at most the size here, the
      // subtraction cannot wrap.
      if (keyLength + valueLength + 1 > text.size() - pos) return std::nullopt;
      std::string key = text.substr(pos, keyLength), value = text.substr(pos + keyLength, valueLength);
      pos += keyLength + valueLength;
      if (text[pos++] != '\n') return std::nullopt;
      item.attributes[key] = value;
    } else if (tag == 'd') {
      std::size_t length = 0;
      if (!readNumber(text, pos, length) || pos >= text.size() || text[pos++] != '\n') return std::nullopt;
      // The data must fill the rest exactly, so a file cut short or with bytes added is refused.
      if (length != text.size() - pos) return std::nullopt;
      item.data = text.substr(pos);
      return item;
    } else {
      return std::nullopt;
    }
  }
  // The text ended without a data record, which every complete item has.
  return std::nullopt;
}

bool ensureKeychainDirectory() {
  std::string dir = Keychain::directory();
  if (!ensureDirectory(dir, 0700)) return false;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  // ensureDirectory leaves the mode of an existing folder alone, so a wider or narrower one is put
  // right here, before an item is written.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

// A query matches an item when every one of its class, service and account is
// absent or equal (other attributes of a query only shape the answer).
bool matches(const KeychainAttributes& query, const KeychainAttributes& item) {
  for (const char* key : {kSecClass, kSecAttrService, kSecAttrAccount}) {
    auto q = query.find(key);
    if (q == query.end()) continue;
    // A query that gives an empty service or account also matches an item without that attribute.
    if (attribute(item, key) != q->second) return false;
  }
  return true;
}

// A query without a class is taken as one for generic passwords, the one class handled here.
bool supportedClass(const KeychainAttributes& attributes) {
  auto it = attributes.find(kSecClass);
  return it == attributes.end() || it->second == kSecClassGenericPassword;
}

// Every file of the folder named like an item.
std::vector<std::string> itemFiles() {
  std::vector<std::string> paths;
  std::error_code ec;
  // With the error code given, a missing folder yields an empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(Keychain::directory(), ec)) {
    std::string name = entry.path().filename().string();
    // Leaves out the temporary files of a write in progress, whose names start with a dot and are
    // longer.
    if (name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string::npos)
      paths.push_back(entry.path().string());
  }
  return paths;
}

// Every readable item matching the query, with its file path.
std::vector<std::pair<std::string, Item>> findItems(const KeychainAttributes& query) {
  std::vector<std::pair<std::string, Item>> found;
  std::string dir = Keychain::directory();
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return found;
  auto readItem = [&](const std::string& path) {
    auto text = readFile(path);
    if (!text) return;
    auto item = decode(*text);
    if (item && matches(query, item->attributes)) found.emplace_back(path, std::move(*item));
  };
  // Service and account together determine the file name, so one file is read instead of the whole
  // folder. The item is still matched, which covers the class.
  if (query.count(kSecAttrService) && query.count(kSecAttrAccount)) {
    std::string path = dir + "/" + itemFileName(query);
    if (std::filesystem::exists(path, ec)) readItem(path);
    return found;
  }
  for (const auto& path : itemFiles()) readItem(path);
  return found;
}

}  // namespace

std::string Keychain::directory() { return appEnvironment().dataDir + "/Keychain"; }

namespace file_keychain {

// An item with the same service and account is replaced, not refused as a duplicate, because both
// lead to the same file name.
KeychainStatus add(const KeychainAttributes& attributes, const std::string& data) {
  if (!supportedClass(attributes)) return KeychainStatus::IOError;
  if (!ensureKeychainDirectory()) return KeychainStatus::IOError;
  Item item{attributes, data};
  item.attributes[kSecClass] = kSecClassGenericPassword;
  // The defaults are filled in before the name is made, so the stored attributes and the file name
  // agree. try_emplace keeps a value the caller gave.
  item.attributes.try_emplace(kSecAttrService, "");
  item.attributes.try_emplace(kSecAttrAccount, "");
  std::string path = Keychain::directory() + "/" + itemFileName(item.attributes);
  if (!writeFileAtomically(path, encode(item), 0600)) return KeychainStatus::IOError;
  return KeychainStatus::Success;
}

KeychainStatus copyMatching(const KeychainAttributes& attributes, std::string& data) {
  if (!supportedClass(attributes)) return KeychainStatus::ItemNotFound;
  auto found = findItems(attributes);
  if (found.empty()) return KeychainStatus::ItemNotFound;
  // When several items match, this is the first in folder order, which is not sorted; only a query
  // with both service and account names one definite item.
  data = found.front().second.data;
  return KeychainStatus::Success;
}

KeychainStatus deleteItems(const KeychainAttributes& attributes) {
  if (!supportedClass(attributes)) return KeychainStatus::ItemNotFound;
  auto found = findItems(attributes);
  if (found.empty()) return KeychainStatus::ItemNotFound;
  for (const auto& [path, item] : found)
    if (::unlink(path.c_str()) != 0) return KeychainStatus::IOError;
  return KeychainStatus::Success;
}

std::optional<std::string> itemVersion(const KeychainAttributes& attributes) {
  // Without both names the query does not point to one file, so there is no version to give. The
  // other answers are "" for no file and device:inode:size:time for an existing one; callers can
  // compare them as plain text.
  if (!attributes.count(kSecAttrService) || !attributes.count(kSecAttrAccount)) return std::nullopt;
  // Items are replaced by rename, so a new version is a new inode.
  auto file = fileIdentity(Keychain::directory() + "/" + itemFileName(attributes));
  if (!file) return std::string();
  return std::to_string(file->device) + ":" + std::to_string(file->inode) + ":" + std::to_string(file->size) + ":" +
         std::to_string(file->modifiedNs);
}

std::vector<StoredItem> allItems() {
  std::vector<StoredItem> items;
  for (const auto& path : itemFiles()) {
    StoredItem stored;
    stored.path = path;
    auto text = readFile(path);
    if (auto item = text ? decode(*text) : std::nullopt) {
      stored.readable = true;
      stored.attributes = std::move(item->attributes);
      stored.data = std::move(item->data);
    }
    // Files that cannot be read or decoded are listed too, with just their path, so that a
    // migration can count them as kept.
    items.push_back(std::move(stored));
  }
  return items;
}

}  // namespace file_keychain

}  // namespace platform
