/*
 * Stores small string dictionaries as single keychain items, each serialised to a byte archive
 * with a header, length-prefixed keys and values, and a trailing checksum. Saving builds the
 * archive and hands it to the keychain; loading copies the bytes back and decodes them strictly,
 * so a damaged item reads as absent instead of yielding partial data. On top of that, single
 * values are kept as a one-entry dictionary whose key is the item's own name. For two names, reads
 * fall back to a user-defaults entry and move it into the keychain, and writes and deletes clear
 * that entry too.
 */
#include "sdk/info/CHKeychain.h"

#include <array>
#include <string>

#include "platform/log.h"
#include "platform/user_defaults.h"
#include "sdk/util/PercentCodec.h"

namespace kelo {

namespace {

// Largest archive a reader accepts; the page stores are a few kilobytes.
constexpr std::size_t kMaxArchiveSize = 16u * 1024u * 1024u;
// Magic, one version byte and a four-byte entry count; the first entry starts at this offset.
constexpr std::size_t kHeaderSize = KeyedArchive::kMagic.size() + 1 + 4;
constexpr std::size_t kChecksumSize = 4;

// Table-driven CRC-32 with the reflected polynomial that zip uses; the text "123456789" gives
// 0xCBF43926. The table is built once, on the first call.
std::uint32_t crc32(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFFu] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Most significant byte first, whatever the machine's own order: 258 is written as 00 00 01 02.
// getU32 must keep the same order.
void putU32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>((v >> 24) & 0xFF));
  out.push_back(static_cast<char>((v >> 16) & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

std::uint32_t getU32(std::string_view in, std::size_t at) {
  // The step through unsigned char stops a byte of 0x80 or more from being sign-extended into the
  // higher bits.
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// Reads one length-prefixed UTF-8 text at `pos` of `body`; false with a reason.
Result<std::string> readText(std::string_view body, std::size_t& pos, const char* what) {
  // Needs pos to be at most body.size(), or the unsigned subtraction would wrap. Each successful
  // read keeps this true, because pos moves only over bytes already checked to exist.
  if (body.size() - pos < 4) return Outcome::failure(std::string("truncated archive (") + what + " length)");
  std::uint32_t length = getU32(body, pos);
  pos += 4;
  // Compares with what is left instead of adding length to pos, so a huge declared length cannot
  // overflow the sum.
  if (length > body.size() - pos)
    return Outcome::failure(std::string("truncated archive (") + what + " longer than the data)");
  std::string_view text = body.substr(pos, length);
  if (!isValidUTF8(text)) return Outcome::failure(std::string(what) + " is not UTF-8 text");
  pos += length;
  return std::string(text);
}

// Item names reach the log; keep a name on one line whatever it holds.
std::string printableName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    // A newline becomes the four characters \x0A. Bytes from 0x80 up pass unchanged, so UTF-8
    // names stay readable.
    if (c < 0x20 || c == 0x7F) {
      constexpr const char* hex = "0123456789ABCDEF";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Names whose value an older release kept as a plain user-defaults entry.
bool hasUserDefaultsCopy(const std::string& name) { return name == "appinfo" || name == "AccessToken"; }

void dropUserDefaultsCopy(const std::string& name) {
  auto& defaults = platform::UserDefaults::standard();
  if (!defaults.objectForKey(name)) return;
  defaults.removeObject(name);
  defaults.synchronize();
}

}  // namespace

// Entries are written in the dictionary's own order, and unarchive accepts only strictly ascending
// keys. An entry takes eight bytes plus its texts: "a" with "bc" takes 4 + 1 + 4 + 2 = 11.
std::string KeyedArchive::archive(const KeychainDictionary& dictionary) {
  std::string out;
  out.append(kMagic);
  out.push_back(static_cast<char>(kVersion));
  putU32(out, static_cast<std::uint32_t>(dictionary.size()));
  for (const auto& [key, value] : dictionary) {
    putU32(out, static_cast<std::uint32_t>(key.size()));
    out += key;
    putU32(out, static_cast<std::uint32_t>(value.size()));
    out += value;
  }
  // The checksum covers everything before it, header included, so it has to be appended last.
  putU32(out, crc32(out));
  return out;
}

Result<KeychainDictionary> KeyedArchive::unarchive(std::string_view data) {
  if (data.size() < kMagic.size() || data.substr(0, kMagic.size()) != kMagic)
    return Outcome::failure("not a keyed archive");
  if (data.size() < kMagic.size() + 1) return Outcome::failure("truncated archive (header)");
  auto version = static_cast<unsigned char>(data[kMagic.size()]);
  // Checked before the checksum, so an archive of another version is reported as such and not as
  // damaged.
  if (version != kVersion) return Outcome::failure("unsupported archive version " + std::to_string(version));
  // From here on the count and the checksum can be read, and the subtraction below cannot wrap. An
  // empty dictionary has exactly this size.
  if (data.size() < kHeaderSize + kChecksumSize) return Outcome::failure("truncated archive (header)");
  if (data.size() > kMaxArchiveSize) return Outcome::failure("archive too large");
  std::string_view body = data.substr(0, data.size() - kChecksumSize);
  if (crc32(body) != getU32(data, body.size())) return Outcome::failure("checksum mismatch");
  std::uint32_t count = getU32(body, kMagic.size() + 1);
  // Every entry takes at least its two length fields.
  if (count > (body.size() - kHeaderSize) / 8) return Outcome::failure("entry count larger than the data");
  KeychainDictionary dictionary;
  std::size_t pos = kHeaderSize;
  const std::string* previousKey = nullptr;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto key = readText(body, pos, "key");
    if (!key) return key.outcome();
    auto value = readText(body, pos, "value");
    if (!value) return value.outcome();
    // Strict order also rules out duplicates: "a" after "a" fails just as "a" after "b" does. It
    // makes the end of the dictionary the right insertion hint as well.
    if (previousKey && !(*previousKey < *key)) return Outcome::failure("keys repeated or out of order");
    auto it = dictionary.emplace_hint(dictionary.end(), std::move(key).value(), std::move(value).value());
    // Points at the stored key, because the local one has been moved from.
    previousKey = &it->first;
  }
  if (pos != body.size()) return Outcome::failure("bytes after the last entry");
  return dictionary;
}

// Saving, loading and deleting all build their query here, so changing an attribute affects how
// existing items are addressed.
platform::KeychainAttributes CHKeychain::getKeychainQuery(const std::string& name) {
  return {
      {platform::kSecClass, platform::kSecClassGenericPassword},
      {platform::kSecAttrService, name},
      {platform::kSecAttrAccount, name},
      {platform::kSecAttrAccessible, platform::kSecAttrAccessibleAfterFirstUnlock},
  };
}

Outcome CHKeychain::save(const std::string& name, const KeychainDictionary& data) const {
  // The platform keychain's add replaces an existing item in one atomic step,
  // so the old item stays readable until the new one is complete; deleting it
  // first would leave a moment with neither. A keychain that refuses a
  // duplicate gets the delete-then-add sequence.
  auto query = getKeychainQuery(name);
  std::string archive = KeyedArchive::archive(data);
  const platform::Keychain items = keychain();
  auto status = items.add(query, archive);
  if (status == platform::KeychainStatus::DuplicateItem) {
    items.deleteItems(query);
    status = items.add(query, archive);
  }
  if (status != platform::KeychainStatus::Success)
    return Outcome::failure("keychain status " + std::to_string(static_cast<int>(status)));
  return Outcome::ok();
}

// A missing item, a keychain error and an undecodable archive all come back as nothing; only the
// last is logged.
std::optional<KeychainDictionary> CHKeychain::load(const std::string& name) const {
  std::string data;
  if (keychain().copyMatching(getKeychainQuery(name), data) != platform::KeychainStatus::Success) {
    return std::nullopt;
  }
  auto dictionary = KeyedArchive::unarchive(data);
  if (!dictionary) {
    platform::NSLog("Unarchive of " + printableName(name) + " failed: " + dictionary.reason());
    return std::nullopt;
  }
  return std::move(dictionary).value();
}

void CHKeychain::deleteItem(const std::string& name) const { keychain().deleteItems(getKeychainQuery(name)); }

std::optional<std::string> CHKeychain::valueForName(const std::string& name) const {
  if (auto record = load(name)) {
    auto it = record->find(name);
    if (it != record->end()) return it->second;
  }
  if (!hasUserDefaultsCopy(name)) return std::nullopt;
  auto& defaults = platform::UserDefaults::standard();
  auto older = defaults.objectForKey(name);
  if (!older || !older->is_string()) return std::nullopt;
  std::string value = older->get<std::string>();
  // The user-defaults copy goes only once the keychain holds the value.
  if (save(name, {{name, value}})) {
    // Reads the value back through the full decoding before the older copy goes. Saving does not
    // check for UTF-8 but loading does, so text that is not valid UTF-8 fails here and its older
    // copy stays.
    auto check = load(name);
    if (check && check->count(name) && check->at(name) == value) {
      defaults.removeObject(name);
      defaults.synchronize();
    }
  }
  // Returned even when the move did not succeed; the older copy is then still there and the next
  // call tries again.
  return value;
}

// No value means no change, not a deletion; an empty string is stored like any other text.
void CHKeychain::saveValue(const std::string& name, const std::optional<std::string>& value) const {
  if (!value) return;
  // An older release's copy in the user defaults goes only once the keychain
  // holds the new value: a failed write must not lose both.
  if (save(name, {{name, *value}}) && hasUserDefaultsCopy(name)) dropUserDefaultsCopy(name);
}

// Both copies have to go: valueForName would otherwise find the one in the user defaults and write
// it back to the keychain.
void CHKeychain::deleteValue(const std::string& name) const {
  deleteItem(name);
  if (hasUserDefaultsCopy(name)) dropUserDefaultsCopy(name);
}

}  // namespace kelo
