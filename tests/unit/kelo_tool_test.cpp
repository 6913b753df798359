// The `kelo` command line against the openssl command line: what the tool
// encrypts and signs must read back with standard tools.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "sdk/util/MyBase64.h"
#include "sdk/util/PercentCodec.h"
#include "sdk/util/RsaKeys.h"
#include "server/ConsoleAuth.h"
#include "server/DevServer.h"
#include "tests/support/Files.h"
#include "tests/support/TestSettings.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;

// Runs kelo and the openssl command on each other's output, so that an error made alike in the
// tool's encryption and decryption would still show. The fixture's run method passes input through
// a file and returns status, output and error text; kelo adds the generated settings, and
// opensslDes builds the matching openssl call from the same key. Other tests look at the files
// that init-dev and console-password write, by loading them with the program's own readers and
// checking their permissions. Exit status 2 stands for wrong usage and 1 for a refused request.
const std::string kKelo = std::string(KELO_BINARY_DIR) + "/bin/kelo";

struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
};

using kelo::test::readFile;
using kelo::test::writeFile;

// openssl takes the key as hex digits. The loop variable must be unsigned: with a signed char, a
// byte of 0x80 or more would shift to a negative index. Byte 0xab gives digits 10 and 11, "ab".
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

class KeloToolTest : public ::testing::Test {
 protected:
  // Runs a shell command with stdin from `input`; collects exit status, stdout and stderr.
  CommandRun run(const std::string& command, const std::string& input = "") {
    // Input and error text go through files, so only the output uses the pipe and neither side can
    // block the other. Both files are overwritten by the next run.
    const fs::path in = work / "stdin", err = work / "stderr";
    writeFile(in, input);
    const std::string full = command + " <" + in.string() + " 2>" + err.string();
    CommandRun r;
    FILE* pipe = ::popen(full.c_str(), "r");
    if (!pipe) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
    // pclose waits for the command to end, so the error file is complete when it is read below.
    const int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = readFile(err);
    return r;
  }
  std::string kelo(const std::string& args) { return kKelo + " " + args + " --settings " + t.path(); }
  // Single DES uses 8 key bytes, hence the first 8 of desKey as 16 hex digits; desIv is already
  // hex. OpenSSL 3 keeps this cipher in its legacy provider, and naming one provider means the
  // default one must be named too. -a -A reads and writes Base64 on a single line.
  std::string opensslDes(const std::string& direction) {
    const Settings& s = t.settings();
    return "openssl enc " + direction + " -des-cbc -provider legacy -provider default -K " + hex(s.desKey.substr(0, 8)) +
           " -iv " + s.desIv + " -a -A";
  }

  void SetUp() override {
    ASSERT_TRUE(fs::exists(kKelo)) << kKelo;
    work = fs::path(t.dir()) / "work";
    fs::create_directory(work);
  }

  test::TestSettings t;
  fs::path work;
};

TEST_F(KeloToolTest, DesEncryptOutputDecryptsWithOpenssl) {
  // The inputs cover a final newline, which must survive, text of several bytes per character,
  // nothing at all, and 1023 bytes, one below the length refused in the next test.
  const std::string inputs[] = {"hello, kelo {\"a\":1}\n", "凯乐游戏：设备信息", "", std::string(1023, 'q')};
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.substr(0, 40));
    const CommandRun enc = run(kelo("des-encrypt"), input);
    ASSERT_EQ(enc.status, 0) << enc.err;
    ASSERT_FALSE(enc.out.empty());
    EXPECT_EQ(enc.out.back(), '\n');
    // The first newline is also the last character, so the Base64 is one unbroken line, as
    // openssl's -A expects.
    EXPECT_EQ(enc.out.find('\n'), enc.out.size() - 1);
    const CommandRun dec = run(opensslDes("-d"), enc.out);
    ASSERT_EQ(dec.status, 0) << dec.err;
    EXPECT_EQ(dec.out, input);
  }
}

TEST_F(KeloToolTest, DesEncryptRefuses1024Bytes) {
  const CommandRun r = run(kelo("des-encrypt"), std::string(1024, 'q'));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // A refusal is one line of text, and the check after it makes sure that the line does not give
  // away the key.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.find(t.settings().desKey.substr(0, 8)), std::string::npos);
}

TEST_F(KeloToolTest, DesDecryptReadsOpensslCiphertext) {
  // 8196 bytes is accepted and 8197 is not. Both are padded to 8200 bytes of ciphertext, so the
  // limit applies to the decrypted text and cannot be read off the length of the input.
  struct Case {
    std::string plain;
    int status;
  } cases[] = {{"凯乐", 0}, {"", 0}, {std::string(8196, 'p'), 0}, {std::string(8197, 'p'), 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain.size());
    const CommandRun enc = run(opensslDes("-e"), c.plain);
    ASSERT_EQ(enc.status, 0) << enc.err;
    const CommandRun dec = run(kelo("des-decrypt"), enc.out);
    EXPECT_EQ(dec.status, c.status) << dec.err;
    // On a refusal nothing of the decrypted text may appear, not even its beginning.
    EXPECT_EQ(dec.out, c.status == 0 ? c.plain : "");
  }
  const CommandRun bad = run(kelo("des-decrypt"), "bm90IGEgY2lwaGVydGV4dA");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
}

TEST_F(KeloToolTest, SignOrderVerifiesWithOpensslAndIsDeterministic) {
  const std::string order =
      "partner=\"2088000000000000\"&out_trade_no=\"K20261217\"&subject=\"元宝x60\"&total_fee=\"6.00\"";
  // The first order ends in a newline and the second does not. Equal output shows both that the
  // newline is left out of what is signed and that signing the same text twice gives the same
  // signature.
  const CommandRun first = run(kelo("sign-order"), order + "\n");
  ASSERT_EQ(first.status, 0) << first.err;
  const CommandRun second = run(kelo("sign-order"), order);
  EXPECT_EQ(second.out, first.out);

  const std::string prefix = order + "&sign=\"", suffix = "\"&sign_type=\"RSA\"\n";
  ASSERT_TRUE(first.out.starts_with(prefix)) << first.out;
  ASSERT_TRUE(first.out.ends_with(suffix)) << first.out;
  const std::string escaped = first.out.substr(prefix.size(), first.out.size() - prefix.size() - suffix.size());
  // Base64 uses three characters besides letters and digits, and each must appear escaped: a bare
  // + fails the check. The extra step of 2 with the loop's own 1 passes a whole escape such as
  // %2B.
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '%') {
      const std::string e = escaped.substr(i, 3);
      EXPECT_TRUE(e == "%2B" || e == "%2F" || e == "%3D") << e;
      i += 2;
    } else {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(escaped[i]))) << escaped[i];
    }
  }

  auto base64 = percentDecode(escaped);
  ASSERT_TRUE(base64);
  // 172 Base64 characters hold 128 bytes, the length of a signature by a 1024-bit RSA key.
  EXPECT_EQ(base64->size(), 172u);
  auto signature = MyBase64::decode(*base64);
  ASSERT_TRUE(signature);
  auto publicKey = RsaKeys::publicKeyOf(t.settings().orderSigningKey);
  ASSERT_TRUE(publicKey);
  // Written without a final newline, because openssl must see exactly the bytes that were signed.
  writeFile(work / "order.txt", order);
  writeFile(work / "order.sig", *signature);
  writeFile(work / "public.pem", RsaKeys::wrapPem(*publicKey, "PUBLIC KEY"));
  const std::string verify = "openssl dgst -sha1 -verify " + (work / "public.pem").string() + " -signature " +
                             (work / "order.sig").string() + " ";
  const CommandRun ok = run(verify + (work / "order.txt").string());
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  EXPECT_NE(ok.out.find("Verified OK"), std::string::npos);
  // One added space has to break the signature; otherwise the success above would prove little.
  writeFile(work / "other.txt", order + " ");
  EXPECT_NE(run(verify + (work / "other.txt").string()).status, 0);
}

TEST_F(KeloToolTest, InitDevWritesPrivateFilesOnce) {
  // Only the path is chosen here; init-dev has to create the folder itself.
  const fs::path dir = work / "dev";
  const CommandRun first = run(kKelo + " init-dev " + dir.string());
  ASSERT_EQ(first.status, 0) << first.err;
  const Result<Settings> settingsRead = loadSettingsFile((dir / "settings.json").string());
  ASSERT_TRUE(settingsRead) << settingsRead.reason();
  const Result<ServerSettings> serverRead = loadServerSettingsFile((dir / "server.json").string());
  ASSERT_TRUE(serverRead) << serverRead.reason();
  const Settings& s = *settingsRead;
  const ServerSettings& server = *serverRead;
  EXPECT_EQ(s.apiBaseUrl, "https://127.0.0.1:8443");
  for (const char* name :
       {"settings.json", "server.json", "ca.pem", "server-cert.pem", "server-key.pem", "console-password"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0) << name;
    // The mask keeps the permission bits and drops the file type. 0600 lets the owner alone read
    // and write, which matters for the keys and the password.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  // The server certificate chains to the CA for both names.
  const CommandRun chain = run("openssl verify -CAfile " + *s.caFile + " " + *server.tlsCertFile);
  EXPECT_EQ(chain.status, 0) << chain.out << chain.err;
  const CommandRun names = run("openssl x509 -noout -ext subjectAltName -in " + *server.tlsCertFile);
  EXPECT_NE(names.out.find("IP Address:127.0.0.1"), std::string::npos) << names.out;
  EXPECT_NE(names.out.find("DNS:localhost"), std::string::npos) << names.out;

  // A second run into the same folder must fail and leave the settings as they were, since new
  // keys would no longer match what was set up with the old ones.
  const std::string before = readFile(dir / "settings.json");
  const CommandRun again = run(kKelo + " init-dev " + dir.string());
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(readFile(dir / "settings.json"), before);
}

TEST_F(KeloToolTest, ConsolePasswordIsHashedIntoTheServerSettings) {
  const CommandRun hashed = run(kKelo + " console-password --hash", "a password of mine\n");
  ASSERT_EQ(hashed.status, 0) << hashed.err;
  const std::string hash = hashed.out.substr(0, hashed.out.find('\n'));
  EXPECT_TRUE(console::secretMatches(hash, "a password of mine")) << hash;
  // A password that is too short counts as wrong usage, hence 2 and not 1.
  EXPECT_EQ(run(kKelo + " console-password --hash", "short\n").status, 2);

  // A new password for a settings file: its hash in server.json, every other key kept.
  const std::string before = readFile(t.serverPath());
  const CommandRun made = run(kelo("console-password"));
  ASSERT_EQ(made.status, 0) << made.err;
  const fs::path passwordFile = fs::path(t.dir()) / "console-password";
  std::string password = readFile(passwordFile);
  // The newline after the password is not part of it and would spoil both the length and the
  // match.
  password = password.substr(0, password.find('\n'));
  EXPECT_EQ(password.size(), 24u);
  struct stat st {};
  ASSERT_EQ(::stat(passwordFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto doc = nlohmann::json::parse(readFile(t.serverPath()));
  EXPECT_TRUE(console::secretMatches(doc.value("console_password_hash", ""), password));
  // With the new key taken out, the document must equal the old one. Comparing parsed JSON ignores
  // spacing and the order of keys.
  doc.erase("console_password_hash");
  EXPECT_EQ(doc, nlohmann::json::parse(before));
  DevServerOptions options;
  std::string error;
  // The server's own reader must accept the rewritten file and pick up the hash from it.
  EXPECT_TRUE(readServerOptions(t.serverPath(), options, &error)) << error;
  EXPECT_FALSE(options.consoleSecretHash.empty());
}

TEST_F(KeloToolTest, UsageErrors) {
  // des-encrypt cannot work without a key, so leaving out --settings is wrong usage, not a failed
  // encryption.
  EXPECT_EQ(run(kKelo + " des-encrypt").status, 2);
  EXPECT_EQ(run(kKelo + " no-such-command").status, 2);
  EXPECT_EQ(run(kKelo).status, 2);
  const CommandRun help = run(kKelo + " help");
  EXPECT_EQ(help.status, 0);
  for (const char* name : {"init-dev", "des-encrypt", "des-decrypt", "sign-order"})
    EXPECT_NE(help.out.find(name), std::string::npos) << name;
  const std::string missing = (work / "missing.json").string();
  const CommandRun bad = run(kKelo + " sign-order --settings " + missing, "x");
  EXPECT_NE(bad.status, 0);
  // The message has to name the file that could not be read, so that a mistyped path is easy to
  // spot.
  EXPECT_NE(bad.err.find(missing), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace kelo
