// Signed template packages: the signed manifest's text and whole archives
// checked against a package key.
//
// The first byte picks how the rest is used:
//   even  the text of a manifest, signed here with the target's own key so that
//         the parser behind the signature check sees it; what verifies must
//         list only plain entry names of its package
//   odd   an archive file checked as the package "default"
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "sdk/package/PackageManifest.h"
#include "sdk/package/PackageSignature.h"
#include "sdk/util/Ed25519Keys.h"
#include "sdk/util/MyBase64.h"

namespace {

const kelo::Ed25519KeyPair& keys() {
  static const kelo::Ed25519KeyPair pair = [] {
    kelo::fuzz::quietLogs();
    auto generated = kelo::Ed25519Keys::generate();
    if (!generated) std::abort();
    return *generated;
  }();
  return pair;
}

void manifestText(const std::string& text) {
  auto signature = kelo::Ed25519Keys::sign(text, keys().privateKeyBase64);
  FUZZ_CHECK(signature);
  const std::string file = text + "signature " + kelo::MyBase64::encode(*signature) + "\n";
  std::string problem;
  auto manifest = kelo::PackageManifest::verify(file, keys().publicKeyBase64, problem);
  FUZZ_CHECK(manifest.has_value() == problem.empty());
  if (!manifest) return;
  FUZZ_CHECK(!manifest->package().empty());
  for (const auto& [name, entry] : manifest->entries()) {
    FUZZ_CHECK(kelo::PackageManifest::isPlainEntryName(name, manifest->package()));
    FUZZ_CHECK(entry.directory == (name.back() == '/'));
  }
  FUZZ_CHECK(!manifest->differenceFrom(manifest->entries()));
  if (auto version = manifest->version()) {
    FUZZ_CHECK(*version <= kelo::PackageManifest::kMaxVersion);
    FUZZ_CHECK(text.find("\nversion " + std::to_string(*version) + "\n") != std::string::npos);
  }
}

void archive(const std::string& bytes) {
  static const std::string path = kelo::fuzz::tempRoot() + "/default.zip";
  kelo::fuzz::writeFile(path, bytes);
  const kelo::Outcome signedArchive = kelo::PackageSignature::checkArchive(path, "default", keys().publicKeyBase64);
  // Nothing the fuzzer writes carries a signature of this run's key.
  FUZZ_CHECK(!signedArchive && !signedArchive.reason().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0)
    manifestText(rest);
  else
    archive(rest);
  return 0;
}
