// Settings files: generated ones load, relative paths follow the file, and every
// bad file or key is a clear error that names both.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "sdk/facade/SdkContext.h"
#include "sdk/util/EncryptTool.h"
#include "sdk/util/RsaKeys.h"
#include "sdk/util/Settings.h"
#include "sdk/util/Ed25519Keys.h"
#include "platform/log.h"
#include "tests/support/SdkReset.h"
#include "tests/support/TestSettings.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;

// Checks the two settings loaders on generated files and on edited copies of them. The plain tests
// work on a test::TestSettings directly and look at loaded values, file modes and whether the key
// pairs match. The fixture's tests parse the generated game file into a JSON document, change
// keys, write the result into a subfolder and load that copy. loaded() unwraps a Result that must
// succeed, while errorOf() returns the message of a load that should fail. The process-wide
// settings() are used by one test alone, which resets them before and after.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  // A failed stat gives 0, a mode no caller expects, so a missing file fails the check instead of
  // passing it.
  if (::stat(path.c_str(), &st) != 0) return 0;
  // st_mode also carries the file type; the mask leaves the permission bits, so a regular file's
  // 0100600 compares as 0600.
  return st.st_mode & 0777;
}

// What a file that must load holds (a failure is reported, and defaults returned).
template <typename T>
T loaded(Result<T> read) {
  // An ASSERT macro returns void and can't be used in a function with a result, hence ADD_FAILURE
  // and a default T. The calling test keeps running on that default.
  if (!read) {
    ADD_FAILURE() << read.reason();
    return T();
  }
  return std::move(read).value();
}

TEST(SettingsTest, GeneratedSettingsLoadAndWork) {
  test::TestSettings t;
  const Settings& s = t.settings();
  EXPECT_EQ(s.apiBaseUrl, "https://127.0.0.1:8443");
  EXPECT_EQ(s.bridgeAllowedOrigins, std::vector<std::string>{"https://127.0.0.1:8443"});
  ASSERT_EQ(s.desKey.size(), 36u);
  // isalnum is undefined for negative values, which a plain char may hold, so each character is
  // widened as unsigned.
  for (char c : s.desKey) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
  EXPECT_EQ(s.desIvBytes().size(), 8u);
  EXPECT_EQ(s.orderSigningKey.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(s.path, fs::path(t.dir()) / "settings.json");
  EXPECT_EQ(s.caFile, (fs::path(t.dir()) / "ca.pem").string());
  const ServerSettings& server = t.serverSettings();
  EXPECT_EQ(server.path, fs::path(t.dir()) / "server.json");
  EXPECT_EQ(server.tlsCertFile, (fs::path(t.dir()) / "server-cert.pem").string());
  EXPECT_EQ(server.tlsKeyFile, (fs::path(t.dir()) / "server-key.pem").string());
  EXPECT_EQ(server.dataDir, (fs::path(t.dir()) / "data").string());
  for (const auto& f : {t.path(), server.path, *s.caFile, *server.tlsCertFile, *server.tlsKeyFile})
    EXPECT_EQ(modeOf(f), 0600u) << f;
  // A directory needs the execute bit to be entered, so owner-only access is 0700 here and not
  // 0600.
  EXPECT_EQ(modeOf(*server.dataDir), 0700u);
  // The game's file holds none of the server's secrets.
  const nlohmann::json gameFile = nlohmann::json::parse(std::ifstream(t.path()));
  for (const char* key : {"alipay_sandbox_private_key", "package_signing_key", "tls_cert_file", "tls_key_file",
                          "data_dir"})
    EXPECT_FALSE(gameFile.contains(key)) << key;

  // The keys fit together: orders signed with the SDK key verify with its public
  // half; results signed by the sandbox verify with the SDK's Alipay key.
  auto sig = RsaKeys::signSha1("order", s.orderSigningKey);
  // The signature is dereferenced on the next line, so a failed signing has to end the test here.
  ASSERT_TRUE(sig);
  EXPECT_TRUE(RsaKeys::verifySha1("order", *sig, *RsaKeys::publicKeyOf(s.orderSigningKey)));
  auto sandboxSig = RsaKeys::signSha1("result", server.alipaySandboxPrivateKey);
  ASSERT_TRUE(sandboxSig);
  EXPECT_TRUE(RsaKeys::verifySha1("result", *sandboxSig, s.alipayPublicKey));
  auto cipher = EncryptTool::encrypt("x", s.desKey, s.desIvBytes());
  ASSERT_TRUE(cipher);
  // Decryption gets the same key and IV as encryption, so the round trip shows that the generated
  // pair is usable by the cipher, beyond having the right lengths.
  EXPECT_EQ(EncryptTool::decrypt(*cipher, s.desKey, s.desIvBytes()), "x");
  // Packages the server signs verify with the public key the file gives the SDK.
  const Settings inFile = loaded(loadSettingsFile(t.path()));
  auto packageSig = Ed25519Keys::sign("package", server.packageSigningKey);
  ASSERT_TRUE(packageSig);
  EXPECT_TRUE(Ed25519Keys::verify("package", *packageSig, inFile.packagePublicKey));
  EXPECT_EQ(inFile.keychainBackend, "auto");
}

// Guards against key material that is constant or reused between generations: the key, the IV and
// the signing key are compared separately, since one could be fixed while the others vary.
TEST(SettingsTest, TwoGenerationsDiffer) {
  test::TestSettings a, b;
  EXPECT_NE(a.settings().desKey, b.settings().desKey);
  EXPECT_NE(a.settings().desIv, b.settings().desIv);
  EXPECT_NE(a.settings().orderSigningKey, b.settings().orderSigningKey);
}

TEST(SettingsTest, InstalledSettingsReplaceTheEnvironmentsAndTheResetForgetsThem) {
  // settings() is shared by the whole process, so whatever an earlier test installed has to go
  // before the empty key below means anything.
  resetSdkStateForTests();
  EXPECT_TRUE(settings().desKey.empty());
  test::TestSettings t;
  t.install();
  EXPECT_EQ(settings().desKey, t.settings().desKey);
  // t is still alive here, so the key that is empty afterwards was cleared by the reset and not by
  // t's destruction.
  resetSdkStateForTests();
  EXPECT_TRUE(settings().desKey.empty());
}

TEST(SettingsTest, InitRefusesToOverwrite) {
  test::TestSettings t;
  std::ifstream before(t.path());
  const std::string original((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
  // The folder already holds the files t generated. Comparing the whole text afterwards shows that
  // the refusal came before the game's file was truncated or partly written.
  EXPECT_THROW(DevKeys::writeDevSettings(t.dir(), DevKeys::generate()), std::runtime_error);
  std::ifstream after(t.path());
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), original);
}

// Gives each test a fresh parsed copy of the generated game file in base, and a path in the
// subfolder conf to write variants to. Tests copy base before editing, so a change made for one
// variant doesn't reach the next.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = nlohmann::json::parse(std::ifstream(t.path()));
    base["ca_file"] = *t.settings().caFile;  // the copies below sit in another folder
    sub = fs::path(t.dir()) / "conf";
    fs::create_directory(sub);
    file = (sub / "s.json").string();
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before a
  // loader opens the file. Truncation removes a longer text left by the previous case.
  void writeText(const std::string& text) { std::ofstream(file, std::ios::trunc) << text; }
  void write(const nlohmann::json& doc) { writeText(doc.dump()); }
  // The error message of loading `file` with the game's loader, "" when it loads.
  std::string errorOf() {
    SettingsLoad load = loadSettings(file);
    // Checked on every load: ok and an empty error must go together, which lets callers judge a
    // load by its message alone.
    EXPECT_EQ(load.ok, load.error.empty());
    return load.error;
  }

  test::TestSettings t;
  nlohmann::json base;
  fs::path sub;
  std::string file;
};

TEST_F(SettingsFileTest, RelativePathsFollowTheFile) {
  nlohmann::json doc = base;
  doc["ca_file"] = "../ca.pem";
  write(doc);
  const Settings s = loaded(loadSettingsFile(file));
  // The file is conf/s.json, so "../ca.pem" means the ca.pem one folder up. The expected text has
  // no "conf/.." in it: the loader must normalize the path, not just join it.
  EXPECT_EQ(s.caFile, (fs::path(t.dir()) / "ca.pem").string());

  nlohmann::json server = nlohmann::json::parse(std::ifstream(t.serverPath()));
  server["data_dir"] = "store";
  server["tls_key_file"] = "/etc/absolute.pem";
  const std::string serverFile = (sub / "server.json").string();
  std::ofstream(serverFile) << server.dump();
  const ServerSettings onServer = loaded(loadServerSettingsFile(serverFile));
  EXPECT_EQ(onServer.dataDir, (sub / "store").string());
  EXPECT_EQ(onServer.tlsKeyFile, "/etc/absolute.pem");
  // The generated relative name now resolves inside conf, where no such certificate was written.
  // The load still succeeds, so the server loader doesn't require this file to exist, unlike the
  // game's loader with ca_file.
  EXPECT_EQ(onServer.tlsCertFile, (sub / "server-cert.pem").string());
}

TEST_F(SettingsFileTest, UnknownKeysLoadWithAWarningEach) {
  nlohmann::json doc = base;
  doc["api_base_ulr"] = "https://typo.example";  // a typo must not pass unnoticed
  doc["data_dir"] = "data";                      // the server's key, in the game's file
  write(doc);
  // The capture has to exist before the load, or the warnings are logged unseen.
  platform::LogCapture log;
  SettingsLoad load = loadSettings(file);
  ASSERT_TRUE(load.ok) << load.error;
  ASSERT_EQ(load.warnings.size(), 2u);
  for (const char* key : {"api_base_ulr", "data_dir"}) {
    EXPECT_TRUE(log.contains(std::string("unknown key \"") + key + "\"")) << key;
    // The order of the two warnings is left open; each key only has to appear in one of them.
    EXPECT_TRUE(load.warnings[0].find(key) != std::string::npos || load.warnings[1].find(key) != std::string::npos);
  }
  EXPECT_EQ(load.settings.apiBaseUrl, base["api_base_url"].get<std::string>());
}

TEST_F(SettingsFileTest, ServerFileBadKeysAreNamed) {
  const std::string serverFile = (sub / "server.json").string();
  for (const auto& [key, value] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"package_signing_key", "bm90IGEga2V5"}, {"tls_cert_file", ""}, {"data_dir", 3}}) {
    // Each round starts from the generated file again, so the key under test is the only bad one
    // and the error can't be about an earlier case.
    nlohmann::json server = nlohmann::json::parse(std::ifstream(t.serverPath()));
    server[key] = value;
    std::ofstream(serverFile, std::ios::trunc) << server.dump();
    const Result<ServerSettings> read = loadServerSettingsFile(serverFile);
    ASSERT_FALSE(read) << key << " passed";
    EXPECT_NE(read.reason().find("\"" + key + "\""), std::string::npos) << read.reason();
    EXPECT_NE(read.reason().find(serverFile), std::string::npos) << read.reason();
  }
}

TEST_F(SettingsFileTest, OptionalKeys) {
  nlohmann::json doc = base;
  doc.erase("ca_file");
  doc["api_base_url"] = "https://Example.COM:443/sdk/";
  doc["mac_interface"] = "eth0";
  doc["download_timeout_seconds"] = 0.5;
  write(doc);
  Settings s = loaded(loadSettingsFile(file));
  EXPECT_FALSE(s.caFile);
  EXPECT_EQ(s.bridgeAllowedOrigins, std::vector<std::string>{"https://example.com"});
  EXPECT_EQ(s.macInterface, "eth0");
  EXPECT_EQ(s.downloadTimeoutSeconds, 0.5);
  EXPECT_EQ(s.logTimeoutSeconds, 60);

  // An explicit list replaces the derived origin instead of adding to it, and a port other than
  // 443 is kept.
  doc["bridge_allowed_origins"] = {"https://a.example", "https://b.example:8443"};
  write(doc);
  s = loaded(loadSettingsFile(file));
  EXPECT_EQ(s.bridgeAllowedOrigins, (std::vector<std::string>{"https://a.example", "https://b.example:8443"}));
}

TEST_F(SettingsFileTest, BadKeysAreNamed) {
  // One key changed in an otherwise good file. Some values are nearly right: 35 letters plus a
  // newline have the 36 characters of a generated des_key but end in one that is neither letter
  // nor digit. "0102030405060g08" has the length of an eight-byte IV but holds a "g", and
  // "01020304" gives only four bytes.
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
      {"order_signing_key", "bm90IGEga2V5"},
      {"alipay_public_key", nullptr},
      {"alipay_public_key", "bm90IGEga2V5"},
      {"ca_file", 7},
      {"ca_file", ""},
      {"ca_file", "no-such-ca.pem"},
      {"ca_file", "../server.json"},  // readable, but not a certificate
      {"bridge_allowed_origins", "https://a.example"},
      {"bridge_allowed_origins", {1, 2}},
      {"log_timeout_seconds", -1},
      {"download_timeout_seconds", "60"},
      {"package_public_key", "bm90IGEga2V5"},
      {"package_public_key", 1},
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
    // errorOf() returns "" when the file loads, and nothing is found in that, so a bad value that
    // gets accepted fails here too.
    EXPECT_NE(error.find(file), std::string::npos) << error;
    EXPECT_NE(error.find(std::string("\"") + c.key + "\""), std::string::npos) << error;
    // The message must name the key without repeating its value, which may be a secret. Empty text
    // is left out because find("") matches at position 0 in any message.
    if (c.value.is_string() && !c.value.get<std::string>().empty()) {
      EXPECT_EQ(error.find(c.value.get<std::string>()), std::string::npos) << "value leaked: " << error;
    }
  }
}

TEST_F(SettingsFileTest, BadFilesAreNamed) {
  // The last two texts are valid JSON but not objects, so parsing alone doesn't reject them.
  for (const char* text : {"", "{", "not json", "[1,2]", "\"text\""}) {
    writeText(text);
    const std::string error = errorOf();
    EXPECT_NE(error.find(file), std::string::npos) << text << ": " << error;
  }
  // errorOf() reads the member, so pointing it at a path that was never written tests the missing
  // file.
  file = (sub / "missing.json").string();
  EXPECT_NE(errorOf().find(file), std::string::npos);
}

}  // namespace
}  // namespace kelo
