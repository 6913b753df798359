/*
 * Converts property lists to JSON and back through libplist, and answers questions about the app's
 * bundle from its Info.plist. The file functions work without the Bundle object, which matters
 * because the default app environment reads Info.plist with them while the bundle's path is still
 * being worked out. Bundle loads its dictionary at the first query and keeps it until reload,
 * which also advances the generation count. Resource lookups go to the file system each time.
 */
#include "platform/bundle.h"

#include <plist/plist.h>

#include <filesystem>
#include <limits>
#include <string_view>

#include "platform/app_environment.h"
#include "platform/files.h"

namespace platform {
namespace {

// Walks the tree recursively and copies each value, so the result stays valid after the caller
// frees the root. The nodes are only borrowed here. A type without a case of its own becomes null.
nlohmann::json toJson(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      nlohmann::json object = nlohmann::json::object();
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        // The key is a fresh allocation that has to be freed on each round, while the value still
        // belongs to the dictionary. A null value marks the end.
        plist_dict_next_item(node, iter, &key, &value);
        if (!value) {
          free(key);
          break;
        }
        if (key) object[key] = toJson(value);
        free(key);
      }
      // The iterator was allocated by plist_dict_new_iter and is the caller's to free.
      free(iter);
      return object;
    }
    case PLIST_ARRAY: {
      nlohmann::json array = nlohmann::json::array();
      uint32_t size = plist_array_get_size(node);
      for (uint32_t i = 0; i < size; ++i) array.push_back(toJson(plist_array_get_item(node, i)));
      return array;
    }
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return text ? std::string(text, length) : std::string();
    }
    case PLIST_KEY: {
      char* key = nullptr;
      plist_get_key_val(node, &key);
      std::string text = key ? key : "";
      free(key);
      return text;
    }
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return value != 0;
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      // Negative integers come back as their two's complement.
      return static_cast<int64_t>(value);
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return value;
    }
    case PLIST_UID: {
      uint64_t value = 0;
      plist_get_uid_val(node, &value);
      return value;
    }
    case PLIST_DATA: {
      char* data = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &data, &length);
      std::string bytes = data ? std::string(data, length) : std::string();
      free(data);
      // Kept as JSON binary rather than text, so that fromJson can write it back as data.
      return nlohmann::json::binary_t(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    case PLIST_DATE: {
      // For example, 86400 s and 500000 µs give 86400.5. The result is a plain number, so fromJson
      // writes it back as a real, not as a date.
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // Seconds since 1 January 2001, as the format keeps them.
      return static_cast<double>(sec) + usec / 1e6;
    }
    default:
      return nullptr;
  }
}

// Null has no property-list form: null members and elements are left out.
plist_t fromJson(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      plist_t dict = plist_new_dict();
      for (auto it = value.begin(); it != value.end(); ++it) {
        // The dictionary takes ownership of the item, as the array does below, so freeing the root
        // later frees the whole tree.
        if (plist_t item = fromJson(it.value())) plist_dict_set_item(dict, it.key().c_str(), item);
      }
      return dict;
    }
    case nlohmann::json::value_t::array: {
      plist_t array = plist_new_array();
      for (const auto& element : value)
        if (plist_t item = fromJson(element)) plist_array_append_item(array, item);
      return array;
    }
    case nlohmann::json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      return plist_new_string(text.c_str());
    }
    case nlohmann::json::value_t::boolean:
      return plist_new_bool(value.get<bool>() ? 1 : 0);
    case nlohmann::json::value_t::number_integer:
      return plist_new_uint(static_cast<uint64_t>(value.get<int64_t>()));
    case nlohmann::json::value_t::number_unsigned:
      return plist_new_uint(value.get<uint64_t>());
    case nlohmann::json::value_t::number_float:
      return plist_new_real(value.get<double>());
    case nlohmann::json::value_t::binary: {
      const auto& bytes = value.get_binary();
      return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    default:
      return nullptr;
  }
}

// Whether a dictionary key holds a NUL byte. libplist stops the process (an
// assertion) when such a key is read, and no file we write has one, so such a
// file counts as unreadable. The keys are looked at in the XML form, where a
// key's text cannot hold "</key>".
bool hasKeyWithNul(plist_t root) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  // A tree that cannot be turned into XML cannot be checked, so it counts as bad.
  if (!xml) return true;
  const std::string_view text(xml, length);
  bool found = false;
  for (std::size_t pos = text.find("<key>"); pos != std::string_view::npos && !found;
       pos = text.find("<key>", pos)) {
    const std::size_t end = text.find("</key>", pos);
    // A key with no closing tag also counts as bad. For "<key>a</key>" at position 0 the end is 6,
    // and the part searched is "<key>a".
    found = end == std::string_view::npos || text.substr(pos, end - pos).find('\0') != std::string_view::npos;
    // The next search starts at the closing tag, which cannot itself match "<key>".
    pos = end;
  }
  plist_to_xml_free(xml);
  return found;
}

}  // namespace

std::optional<nlohmann::json> readPropertyList(const std::string& path) {
  auto data = readFile(path);
  // libplist takes a 32-bit length, so a larger file is refused rather than having its size cut
  // short by the cast.
  if (!data || data->empty() || data->size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(data->data(), static_cast<uint32_t>(data->size()), &root);
  if (!root) return std::nullopt;
  // Has to come before toJson, which reads the dictionary keys.
  if (hasKeyWithNul(root)) {
    plist_free(root);
    return std::nullopt;
  }
  nlohmann::json value = toJson(root);
  plist_free(root);
  return value;
}

std::optional<std::string> propertyListXml(const nlohmann::json& value) {
  plist_t root = fromJson(value);
  // A null at the top level has no node, so there is nothing to write.
  if (!root) return std::nullopt;
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  // The XML text is a separate buffer, so the tree can go before the text is looked at; that
  // buffer is released by libplist's own function.
  plist_free(root);
  if (!xml) return std::nullopt;
  std::string text(xml, length);
  plist_to_xml_free(xml);
  return text;
}

bool writePropertyList(const std::string& path, const nlohmann::json& value) {
  auto text = propertyListXml(value);
  // When the value cannot be converted nothing is written, and a file already at the path stays as
  // it was.
  return text && writeFileAtomically(path, *text);
}

Bundle& Bundle::main() {
  static Bundle bundle;
  return bundle;
}

std::string Bundle::bundlePath() const { return appEnvironment().bundlePath; }

const nlohmann::json& Bundle::infoDictionary() const {
  // The first query loads the file. The cast is needed because loading fills the cache of an
  // object that callers see as const. The returned reference shows the new content after a later
  // reload.
  if (!loaded_) const_cast<Bundle*>(this)->reload();
  return info_;
}

std::optional<nlohmann::json> Bundle::objectForInfoDictionaryKey(const std::string& key) const {
  const auto& info = infoDictionary();
  // info_ is an object even when no file could be read, so a lookup then simply finds nothing.
  auto it = info.find(key);
  if (it == info.end()) return std::nullopt;
  return *it;
}

std::optional<std::string> Bundle::stringForKey(const std::string& key) const {
  auto value = objectForInfoDictionaryKey(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> Bundle::bundleIdentifier() const { return stringForKey("CFBundleIdentifier"); }

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type) const {
  if (name.empty()) return std::nullopt;
  // Name "icon" with type "png" gives "icon.png". The check below compares whole path components,
  // so "../icon" is refused while "a..b" passes.
  std::string file = type.empty() ? name : name + "." + type;
  // Resource names stay inside the bundle.
  for (const auto& part : std::filesystem::path(file))
    if (part == "..") return std::nullopt;
  if (file.starts_with("/")) return std::nullopt;
  std::string path = bundlePath() + "/" + file;
  std::error_code ec;
  // A folder or a missing file gives nothing, and the error code keeps file system errors from
  // being thrown.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

void Bundle::reload() {
  // Set before reading, so a missing or malformed Info.plist leaves an empty dictionary and is not
  // read again at each query. The generation advances in that case too, because values derived
  // from the old content are stale either way.
  loaded_ = true;
  ++generation_;
  info_ = nlohmann::json::object();
  // The path comes from the app environment, so a new environment must be stored before this is
  // called, as setAppEnvironment does.
  auto value = readPropertyList(bundlePath() + "/Info.plist");
  if (value && value->is_object()) info_ = std::move(*value);
}

}  // namespace platform
