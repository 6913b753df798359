// Settings files: generated ones load, relative paths follow the file, and every
// bad file or key is a clear error that names both.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "sdk/util/EncryptTool.h"
#include "sdk/util/RsaKeys.h"
#include "sdk/util/Settings.h"
#include "sdk/util/Ed25519Keys.h"
#include "tests/support/TestSettings.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(SettingsTest, GeneratedSettingsLoadAndWork) {
  test::TestSettings t;
  const Settings& s = t.settings();
  EXPECT_EQ(s.apiBaseUrl, "https://127.0.0.1:8443");
  EXPECT_EQ(s.bridgeAllowedOrigins, std::vector<std::string>{"https://127.0.0.1:8443"});
  ASSERT_EQ(s.desKey.size(), 36u);
  for (char c : s.desKey) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
  EXPECT_EQ(s.desIvBytes().size(), 8u);
  EXPECT_EQ(s.orderSigningKey.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(s.path, fs::path(t.dir()) / "settings.json");
  EXPECT_EQ(s.caFile, (fs::path(t.dir()) / "ca.pem").string());
  EXPECT_EQ(s.tlsCertFile, (fs::path(t.dir()) / "server-cert.pem").string());
  EXPECT_EQ(s.tlsKeyFile, (fs::path(t.dir()) / "server-key.pem").string());
  EXPECT_EQ(s.dataDir, (fs::path(t.dir()) / "data").string());
  for (const auto& f : {t.path(), *s.caFile, *s.tlsCertFile, *s.tlsKeyFile}) EXPECT_EQ(modeOf(f), 0600u) << f;
  EXPECT_EQ(modeOf(*s.dataDir), 0700u);

  // The keys fit together: orders signed with the SDK key verify with its public
  // half; results signed by the sandbox verify with the SDK's Alipay key.
  auto sig = RsaKeys::signSha1("order", s.orderSigningKey);
  ASSERT_TRUE(sig);
  EXPECT_TRUE(RsaKeys::verifySha1("order", *sig, *RsaKeys::publicKeyOf(s.orderSigningKey)));
  auto sandboxSig = RsaKeys::signSha1("result", s.alipaySandboxPrivateKey);
  ASSERT_TRUE(sandboxSig);
  EXPECT_TRUE(RsaKeys::verifySha1("result", *sandboxSig, s.alipayPublicKey));
  auto cipher = EncryptTool::encrypt("x", s.desKey, s.desIvBytes());
  ASSERT_TRUE(cipher);
  EXPECT_EQ(EncryptTool::decrypt(*cipher, s.desKey, s.desIvBytes()), "x");
  // Packages the server signs verify with the public key the file gives the SDK.
  const Settings inFile = loadSettingsFile(t.path());
  auto packageSig = Ed25519Keys::sign("package", s.packageSigningKey);
  ASSERT_TRUE(packageSig);
  EXPECT_TRUE(Ed25519Keys::verify("package", *packageSig, inFile.packagePublicKey));
  EXPECT_EQ(inFile.keychainBackend, "auto");
}

TEST(SettingsTest, TwoGenerationsDiffer) {
  test::TestSettings a, b;
  EXPECT_NE(a.settings().desKey, b.settings().desKey);
  EXPECT_NE(a.settings().desIv, b.settings().desIv);
  EXPECT_NE(a.settings().orderSigningKey, b.settings().orderSigningKey);
}

TEST(SettingsTest, GlobalSettingsAreReplaced) {
  EXPECT_TRUE(settings().desKey.empty());
  test::TestSettings t;
  t.install();
  EXPECT_EQ(settings().desKey, t.settings().desKey);
}

TEST(SettingsTest, InitRefusesToOverwrite) {
  test::TestSettings t;
  std::ifstream before(t.path());
  const std::string original((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
  EXPECT_THROW(DevKeys::writeDevSettings(t.dir(), DevKeys::generate()), std::runtime_error);
  std::ifstream after(t.path());
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), original);
}

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = nlohmann::json::parse(std::ifstream(t.path()));
    sub = fs::path(t.dir()) / "conf";
    fs::create_directory(sub);
    file = (sub / "s.json").string();
  }
  void writeText(const std::string& text) { std::ofstream(file, std::ios::trunc) << text; }
  void write(const nlohmann::json& doc) { writeText(doc.dump()); }
  // The error message of loading `file`, "" when it loads.
  std::string errorOf() {
    try {
      loadSettingsFile(file);
      return "";
    } catch (const std::runtime_error& e) {
      return e.what();
    }
  }

  test::TestSettings t;
  nlohmann::json base;
  fs::path sub;
  std::string file;
};

TEST_F(SettingsFileTest, RelativePathsFollowTheFile) {
  nlohmann::json doc = base;
  doc["ca_file"] = "../ca.pem";
  doc["data_dir"] = "store";
  doc["tls_key_file"] = "/etc/absolute.pem";
  write(doc);
  const Settings s = loadSettingsFile(file);
  EXPECT_EQ(s.caFile, (fs::path(t.dir()) / "ca.pem").string());
  EXPECT_EQ(s.dataDir, (sub / "store").string());
  EXPECT_EQ(s.tlsKeyFile, "/etc/absolute.pem");
}

TEST_F(SettingsFileTest, OptionalKeys) {
  nlohmann::json doc = base;
  doc.erase("ca_file");
  doc.erase("tls_cert_file");
  doc.erase("alipay_sandbox_private_key");
  doc["api_base_url"] = "https://Example.COM:443/sdk/";
  doc["mac_interface"] = "eth0";
  doc["download_timeout_seconds"] = 0.5;
  write(doc);
  Settings s = loadSettingsFile(file);
  EXPECT_FALSE(s.caFile);
  EXPECT_FALSE(s.tlsCertFile);
  EXPECT_EQ(s.alipaySandboxPrivateKey, "");
  EXPECT_EQ(s.bridgeAllowedOrigins, std::vector<std::string>{"https://example.com"});
  EXPECT_EQ(s.macInterface, "eth0");
  EXPECT_EQ(s.downloadTimeoutSeconds, 0.5);
  EXPECT_EQ(s.logTimeoutSeconds, 60);

  doc["bridge_allowed_origins"] = {"https://a.example", "https://b.example:8443"};
  write(doc);
  s = loadSettingsFile(file);
  EXPECT_EQ(s.bridgeAllowedOrigins, (std::vector<std::string>{"https://a.example", "https://b.example:8443"}));
}

TEST_F(SettingsFileTest, BadKeysAreNamed) {
  struct Case {
    const char* key;
    nlohmann::json value;  // null: key removed
  } cases[] = {
      {"api_base_url", nullptr},
      {"api_base_url", "http://127.0.0.1:8080"},
      {"api_base_url", "https://"},
      {"api_base_url", 5},
      {"des_key", nullptr},
      {"des_key", "too short"},
      {"des_key", std::string(35, 'a') + "\n"},
      {"des_iv", nullptr},
      {"des_iv", "0102030405060g08"},
      {"des_iv", "01020304"},
      {"order_signing_key", nullptr},
      {"order_signing_key", ""},
      {"alipay_public_key", nullptr},
      {"ca_file", 7},
      {"ca_file", ""},
      {"bridge_allowed_origins", "https://a.example"},
      {"bridge_allowed_origins", {1, 2}},
      {"log_timeout_seconds", -1},
      {"download_timeout_seconds", "60"},
      {"package_public_key", "bm90IGEga2V5"},
      {"package_public_key", 1},
      {"package_signing_key", "bm90IGEga2V5"},
      {"keychain_backend", "libsecret"},
      {"keychain_backend", true},
  };
  for (const auto& c : cases) {
    nlohmann::json doc = base;
    if (c.value.is_null()) {
      doc.erase(c.key);
    } else {
      doc[c.key] = c.value;
    }
    write(doc);
    const std::string error = errorOf();
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
    EXPECT_NE(error.find(file), std::string::npos) << error;
    EXPECT_NE(error.find(std::string("\"") + c.key + "\""), std::string::npos) << error;
    if (c.value.is_string() && !c.value.get<std::string>().empty()) {
      EXPECT_EQ(error.find(c.value.get<std::string>()), std::string::npos) << "value leaked: " << error;
    }
  }
}

TEST_F(SettingsFileTest, BadFilesAreNamed) {
  for (const char* text : {"", "{", "not json", "[1,2]", "\"text\""}) {
    writeText(text);
    const std::string error = errorOf();
    EXPECT_NE(error.find(file), std::string::npos) << text << ": " << error;
  }
  file = (sub / "missing.json").string();
  EXPECT_NE(errorOf().find(file), std::string::npos);
}

}  // namespace
}  // namespace kelo
