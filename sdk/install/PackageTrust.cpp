/*
 * Answers two questions: may an archive be unpacked, and may an installed folder be opened;
 * PackageSignature does the actual checking. Both paths meet in packages_, keyed by folder path:
 * an archive that passes clears `checked`, so the next checkInstalled of that folder reads its
 * files again. The failure count survives that reset, which is how a second mismatch turns
 * Reinstall into Refuse.
 */
#include "sdk/install/PackageTrust.h"

#include <filesystem>

#include "platform/app_environment.h"
#include "platform/log.h"
#include "sdk/package/PackageSignature.h"

namespace kelo {

namespace fs = std::filesystem;

// Call with mutex_ held: loggedUnchecked_ has no other guard.
const std::string* PackageTrust::keyOrNotice(const std::string& key) {
  if (!key.empty()) return &key;
  if (!loggedUnchecked_) platform::NSLog("未设置 package_public_key,模板包不校验签名");
  loggedUnchecked_ = true;
  return nullptr;
}

Outcome PackageTrust::checkArchive(const std::string& archivePath, const std::string& publicKey,
                                  std::optional<std::uint64_t>* version, PackageTrust* trust) {
  if (version) version->reset();
  if (publicKey.empty()) return Outcome::ok();
  const fs::path path(archivePath);
  if (path.extension() != ".zip") return Outcome::failure("the archive is not named after a package");
  const std::string package = path.stem().string();
  Outcome signedArchive = PackageSignature::checkArchive(archivePath, package, publicKey, version);
  // Whatever the install brings is looked at again before its pages open.
  if (signedArchive && trust) {
    std::lock_guard<std::mutex> lock(trust->mutex_);
    // The key has to match the one checkInstalled builds: /d/shop.zip gives /d/shop, the same as
    // documents /d plus "/shop". `failures` is deliberately left alone here.
    trust->packages_[(path.parent_path() / package).string()].checked = false;
  }
  return signedArchive;
}

InstalledPackageCheck PackageTrust::checkInstalled(const std::string& package, const std::string& publicKey) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string* key = keyOrNotice(publicKey);
  if (!key) return InstalledPackageCheck::Intact;
  // A page outside every package folder (cache:///page.html) is covered by no signature.
  if (package.empty() || package.front() == '.' || package.find('/') != std::string::npos)
    return InstalledPackageCheck::Refuse;
  const std::string documents = platform::documentsDirectory();
  const std::string folder = documents + "/" + package;
  std::error_code ec;
  // Nothing installed, nothing to check: the page's download brings a checked archive.
  if (!fs::exists(folder, ec)) return InstalledPackageCheck::Intact;
  PackageState& state = packages_[folder];
  if (state.checked && state.intact) return InstalledPackageCheck::Intact;
  // A single failure is not answered from memory: with `failures` at 1 the files are checked
  // again, so a replaced folder can come out Intact, while another mismatch raises the count to 2
  // and refuses.
  if (state.checked && state.failures > 1) return InstalledPackageCheck::Refuse;
  const Outcome intact = PackageSignature::checkInstalled(documents, package, *key);
  state.checked = true;
  state.intact = intact.isOk();
  if (intact) return InstalledPackageCheck::Intact;
  ++state.failures;
  platform::NSLog("模板包" + package + "与签名不符 (" + intact.reason() + ")");
  return state.failures > 1 ? InstalledPackageCheck::Refuse : InstalledPackageCheck::Reinstall;
}

}  // namespace kelo
