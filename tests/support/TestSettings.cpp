/*
 * Borrows a set of development keys, writes the settings files with them into a new temporary
 * folder and reads both back through the regular loaders, so a test gets what a program reading
 * the files would get.
 */
#include "tests/support/TestSettings.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "tests/support/KeyPool.h"

namespace kelo::test {

TestSettings::TestSettings(const std::string& apiBaseUrl) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kelo-settings-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  dir_ = pattern;
  // The keys are lent under this object's address; the destructor gives them back with the same
  // one.
  keys_ = borrowDevKeys(this);
  path_ = DevKeys::writeDevSettings(dir_, keys_, apiBaseUrl);
  Result<Settings> settings = loadSettingsFile(path_);
  if (!settings) throw std::runtime_error(settings.reason());
  Result<ServerSettings> serverSettings = loadServerSettingsFile(serverSettingsPathFor(path_));
  if (!serverSettings) throw std::runtime_error(serverSettings.reason());
  settings_ = std::move(settings).value();
  serverSettings_ = std::move(serverSettings).value();
  settings_.packagePublicKey.clear();
}

TestSettings::~TestSettings() {
  returnDevKeys(this);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace kelo::test
