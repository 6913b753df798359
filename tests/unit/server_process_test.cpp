// `kelo serve`, `kelo logs` and `kelo pack` as child processes.
#include <gtest/gtest.h>
#include <glib.h>
#include <minizip/unzip.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sdk/package/PackageSignature.h"
#include "sdk/util/EncryptTool.h"
#include "sdk/util/JsonText.h"
#include "server/LogStore.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/Files.h"
#include "tests/support/TestPostgres.h"
#include "tests/support/TestSettings.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the kelo binary as a real process and judges it from outside, by exit status, output, HTTPS
// answers, log files and archives. Short commands go through runKelo, which waits for their end;
// the server runs under DevServerProcess, which is started before its URL is used and whose stop()
// gives the exit status. TestSettings supplies the settings files, and a test that needs another
// server key changes the server settings before the start. Uploads are encrypted with the key and
// IV of those same settings, and what was stored is checked through `kelo logs` or by reading the
// store.
struct KeloRun {
  int status = -1;
  std::string out, err;
};

// Blocks until the child ends. A child that cannot be started is reported as a test failure here
// and, like one killed by a signal, leaves status at -1, which no normal exit gives.
KeloRun runKelo(const std::vector<std::string>& args) {
  // Slot 0 is kept for the binary and a null pointer ends the list, as argv requires. The pointers
  // reach into binary and args, which both outlive the spawn call.
  std::vector<const char*> argv = {nullptr};
  std::string binary = kelo::test::DevServerProcess::keloBinary();
  argv[0] = binary.c_str();
  for (auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  KeloRun run;
  char *out = nullptr, *err = nullptr;
  int wait = 0;
  GError* error = nullptr;
  // Without a search flag GLib takes argv[0] as a path and does not look through PATH. Both output
  // buffers are allocated by GLib and belong to the caller, hence the g_free calls below.
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv.data()), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                    &wait, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return run;
  }
  run.out = out ? out : "";
  run.err = err ? err : "";
  g_free(out);
  g_free(err);
  // wait holds the raw wait status, not the exit code: on Linux an exit with 1 arrives as 256, and
  // the macros unpack it.
  run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  return run;
}

using kelo::test::readFile;

TEST(ServerProcessTest, ServeAnswersLogsRequestsAndStopsCleanlyOnSigterm) {
  kelo::test::TestSettings settings;
  std::string templates = settings.dir() + "/templates";
  fs::create_directories(templates + "/default");
  std::ofstream(templates + "/default/default.login.index.html") << "<html></html>";
  std::string logFile = settings.dir() + "/serve.log";
  // Port 0 lets the system choose a free port, so the real number is known only after start() and
  // is asked from the server.
  kelo::test::DevServerProcess server(settings.path(), {"--port", "0", "--templates", templates, "--log", logFile,
                                                        "--clock-offset", "-300"});
  ASSERT_TRUE(server.start()) << server.error();
  EXPECT_EQ(server.baseUrl(), "https://127.0.0.1:" + std::to_string(server.port()));
  const std::string ca = *settings.settings().caFile;

  EXPECT_EQ(kelo::test::httpsRequest(server.baseUrl() + "/template/cache.php?name=default", ca).status, 200);
  const auto& s = settings.settings();
  json payload = {{"appid", "A1"}, {"channel_id", "C1"}, {"uuid", "u"}, {"imsi", "i"}, {"machine_type", "m"},
                  {"log", json::array({{{"key", "startreport"}, {"data", ""}, {"time", "10"}},
                                       {{"key", "second"}, {"data", "d"}, {"time", "11"}}})}};
  std::string body = kelo::jsonText({{"s", *kelo::EncryptTool::encrypt(kelo::jsonText(payload), s.desKey,
                                                                         s.desIvBytes())}});
  time_t before = time(nullptr);
  auto answer = kelo::test::httpsRequest(server.baseUrl() + "/index.php?r=log/logs", ca, "POST", body, "text/plain");
  ASSERT_EQ(answer.status, 200) << answer.body;
  long long result = kelo::parseJson(answer.body).value_or(json())["result"].get<long long>();
  // The offset of -300 puts the answered time five minutes back. The clock is read before and
  // after the request, so the result must lie between the two: with readings of 1000 and 1001, 700
  // and 701 pass.
  EXPECT_GE(result, before - 300);
  EXPECT_LE(result, time(nullptr) - 300);

  EXPECT_EQ(server.stop(), 0);  // SIGTERM ends the main loop and the process exits 0
  // Read after the stop, when the process can add nothing more to the file.
  std::string log = readFile(logFile);
  // In these two lines target has the full query, while route drops it for cache.php and keeps
  // r=log/logs for index.php.
  EXPECT_NE(log.find(R"("method":"GET","route":"/template/cache.php","target":"/template/cache.php?name=default","status":200,)"),
            std::string::npos) << log;
  EXPECT_NE(log.find(R"("method":"POST","route":"/index.php?r=log/logs","target":"/index.php?r=log/logs","status":200,)"),
            std::string::npos) << log;

  // The server is gone by now, so the rows come from what it left in the store that the same
  // settings file leads to.
  KeloRun logs = runKelo({"logs", "--settings", settings.path()});
  ASSERT_EQ(logs.status, 0) << logs.err;
  std::istringstream lines(logs.out);
  std::vector<json> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(kelo::parseJson(line).value_or(json()));
  ASSERT_EQ(rows.size(), 2u) << logs.out;
  EXPECT_EQ(rows[0]["key"], "startreport");
  EXPECT_EQ(rows[1]["key"], "second");
  EXPECT_EQ(rows[0]["appid"], "A1");
  // record gives back the uploaded entry as a whole, equal to what was sent.
  EXPECT_EQ(rows[1]["record"], payload["log"][1]);
  // Ids rise in the order the entries had inside the upload.
  EXPECT_LT(rows[0]["id"].get<long long>(), rows[1]["id"].get<long long>());
}

TEST(ServerProcessTest, ServeAndLogsUseThePostgresDatabaseOfTheSettings) {
  kelo::test::TestDatabase database;
  // Without a PostgreSQL database to use, the test is skipped with the reason, not failed.
  if (!database.available()) GTEST_SKIP() << database.why();
  kelo::test::TestSettings settings;
  {
    std::ifstream in(settings.serverPath());
    // The document is parsed in full before the same path is opened for writing, which empties the
    // file. The other keys stay as they were.
    json doc = json::parse(in);
    doc["database_url"] = database.url();
    std::ofstream(settings.serverPath()) << doc.dump();
  }
  kelo::test::DevServerProcess server(settings.path(), {"--port", "0"});
  ASSERT_TRUE(server.start()) << server.error();
  const auto& s = settings.settings();
  json payload = {{"appid", "P1"}, {"log", json::array({{{"key", "startreport"}, {"data", ""}, {"time", "10"}}})}};
  std::string body = kelo::jsonText({{"s", *kelo::EncryptTool::encrypt(kelo::jsonText(payload), s.desKey,
                                                                         s.desIvBytes())}});
  auto answer = kelo::test::httpsRequest(server.baseUrl() + "/index.php?r=log/logs", *s.caFile, "POST", body,
                                         "text/plain");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(server.stop(), 0);

  KeloRun logs = runKelo({"logs", "--settings", settings.path()});
  ASSERT_EQ(logs.status, 0) << logs.err;
  // One record was uploaded, so the first line of output is the row to check.
  auto row = kelo::parseJson(logs.out.substr(0, logs.out.find('\n'))).value_or(json());
  EXPECT_EQ(row["appid"], "P1");
  EXPECT_EQ(row["key"], "startreport");
  EXPECT_FALSE(fs::exists(*settings.serverSettings().dataDir + "/dev.sqlite"));  // nothing went to the embedded store
}

TEST(ServerProcessTest, ServeRefusesBadArgumentsWithAMessage) {
  kelo::test::TestSettings settings;
  // Server settings files with one bad key.
  auto withKey = [&](const std::string& name, const std::string& key, const json& value) {
    // Starts from the working server settings and changes one key in a copy, so a refusal comes
    // down to that key and the original file stays good for the other cases.
    std::ifstream in(settings.serverPath());
    json doc = json::parse(in);
    doc[key] = value;
    std::string path = settings.dir() + "/" + name;
    std::ofstream(path) << doc.dump();
    return path;
  };
  const std::string badOptions = withKey("bad-options.json", "max_connections", "many");
  const std::string badDatabase = withKey("bad-database.json", "database_url", "mysql://localhost/kelo");
  // In order: no settings, a missing file, an offset that is not a number, a port above 65535, an
  // unknown flag, then server settings that are bad in two ways or missing.
  const std::vector<std::vector<std::string>> cases = {
      {"serve"},
      {"serve", "--settings", settings.dir() + "/missing.json"},
      {"serve", "--settings", settings.path(), "--clock-offset", "soon"},
      {"serve", "--settings", settings.path(), "--port", "70000"},
      {"serve", "--settings", settings.path(), "--verbose"},
      {"serve", "--settings", settings.path(), "--server-settings", badOptions},
      {"serve", "--settings", settings.path(), "--server-settings", badDatabase},
      {"serve", "--settings", settings.path(), "--server-settings", settings.dir() + "/missing.json"},
  };
  for (const auto& args : cases) {
    // runKelo waits for the child to end, so arguments that were wrongly accepted would leave a
    // server running and hang the test here.
    KeloRun run = runKelo(args);
    EXPECT_NE(run.status, 0) << args.back();
    EXPECT_EQ(run.out.find("listening"), std::string::npos);
    EXPECT_FALSE(run.err.empty()) << args.back();
  }
}

TEST(ServerProcessTest, PackNamesThePackageAfterTheFolder) {
  kelo::test::TestSettings settings;  // just a temporary folder
  std::string dir = settings.dir() + "/tmp5";
  fs::create_directories(dir + "/js");
  std::ofstream(dir + "/order.html") << "o";
  std::ofstream(dir + "/js/kelo.js") << "k";
  std::string zip = settings.dir() + "/tmp5.zip";
  // The slash at the end must not leave the package without a name: the entries below still start
  // with tmp5/.
  KeloRun run = runKelo({"pack", dir + "/", "-o", zip});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> names;
  unzFile z = unzOpen64(zip.c_str());
  ASSERT_NE(z, nullptr);
  for (int rc = unzGoToFirstFile(z); rc == UNZ_OK; rc = unzGoToNextFile(z)) {
    char name[256];
    unzGetCurrentFileInfo64(z, nullptr, name, sizeof name, nullptr, 0, nullptr, 0);
    names.push_back(name);
  }
  unzClose(z);
  EXPECT_EQ(names, (std::vector<std::string>{"tmp5/", "tmp5/js/", "tmp5/js/kelo.js", "tmp5/order.html"}));
  // A good folder does not excuse a bad name given with --name, and the next line shows that pack
  // without -o is refused.
  EXPECT_NE(runKelo({"pack", dir + "/", "-o", zip, "--name", "../evil"}).status, 0);
  EXPECT_NE(runKelo({"pack", dir}).status, 0);
}

TEST(ServerProcessTest, PackWithSettingsMakesTheServersPackageAndSaysWhenItCannotSign) {
  kelo::test::TestSettings settings;
  std::string dir = settings.dir() + "/tmp5";
  fs::create_directories(dir);
  std::ofstream(dir + "/order.html") << "o";
  std::string zip = settings.dir() + "/tmp5.zip";
  const std::string publicKey = settings.keys().packageSigning.publicKeyBase64;

  KeloRun signedRun = runKelo({"pack", dir, "-o", zip, "--settings", settings.path()});
  ASSERT_EQ(signedRun.status, 0) << signedRun.err;
  EXPECT_EQ(signedRun.err, "");
  // An empty reason means the archive passed. The public key comes from the same settings the
  // package was signed with.
  EXPECT_EQ(kelo::PackageSignature::checkArchive(zip, "tmp5", publicKey).reason(), "");
  // As the server serves it for these settings: the pages' config.js names their API base.
  std::string config;
  unzFile z = unzOpen64(zip.c_str());
  ASSERT_NE(z, nullptr);
  // The source folder has only order.html, so config.js is added by the packing. If it is not
  // found, config stays empty and the comparison below fails.
  if (unzLocateFile(z, "tmp5/config.js", 1) == UNZ_OK && unzOpenCurrentFile(z) == UNZ_OK) {
    char buffer[512];
    // Reads in pieces of up to 512 bytes until 0 marks the end or a negative value an error.
    for (int n; (n = unzReadCurrentFile(z, buffer, sizeof buffer)) > 0;) config.append(buffer, n);
    unzCloseCurrentFile(z);
  }
  unzClose(z);
  EXPECT_EQ(config, "window.KELO_API = \"" + settings.settings().apiBaseUrl + "\";\n");

  // Packs to the same path again, replacing the signed archive. Without settings the run still
  // succeeds, and only the message tells that there is no signature.
  KeloRun unsignedRun = runKelo({"pack", dir, "-o", zip});
  ASSERT_EQ(unsignedRun.status, 0) << unsignedRun.err;
  EXPECT_NE(unsignedRun.err.find("not signed"), std::string::npos);
  EXPECT_EQ(kelo::PackageSignature::checkArchive(zip, "tmp5", publicKey).reason(), "the package is not signed");
}

// `kelo serve` with its data on a small file system of its own (a tmpfs
// mounted in a mount namespace of the server's; this test reaches it through
// /proc/PID/root). Filled up, uploads are answered 503 with Retry-After and
// the cause is logged; freed, the same upload is stored once.
TEST(ServerFullDiskTest, AFullDiskGives503WithItsCauseLoggedAndTheServerRecovers) {
  kelo::test::TestSettings settings;
  const std::string data = settings.dir() + "/small-disk";
  fs::create_directories(data);
  // A trial mount: its namespace ends with the shell, so nothing stays mounted. Where it is not
  // permitted the test is skipped.
  if (system(("unshare -m sh -c 'mount -t tmpfs -o size=1m tmpfs " + data + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace here";
  {
    std::ifstream in(settings.serverPath());
    json doc = json::parse(in);
    doc["data_dir"] = data;
    std::ofstream(settings.serverPath()) << doc.dump();
  }
  const std::string log = settings.dir() + "/serve.log";
  kelo::test::DevServerProcess server(settings.path(), {"--port", "0", "--log", log});
  // sh -c takes the word after the script as $0, so the last "sh" fills that place and "$@" is the
  // server's command line. exec puts the server in the shell's place under the same process id, so
  // pid() and the stop signal concern the server itself.
  server.setLauncher({"unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=2m tmpfs " + data + " && exec \"$@\"", "sh"});
  ASSERT_TRUE(server.start()) << server.error();
  const std::string ca = *settings.settings().caFile;
  const auto& s = settings.settings();
  // The same number gives the same batch id and records, so a call can be repeated as a resend.
  // The keys of 151 characters make each batch use up space faster.
  auto upload = [&](int batch) {
    json records = json::array();
    for (int i = 0; i < 4; ++i) records.push_back({{"key", "k" + std::string(150, 'x')}, {"data", std::to_string(i)}});
    json payload = {{"appid", "app1"}, {"batch", "batch-" + std::to_string(batch)}, {"log", records}};
    auto text = kelo::EncryptTool::encrypt(kelo::jsonText(payload), s.desKey, s.desIvBytes());
    return kelo::test::httpsRequest(server.baseUrl() + "/index.php?r=log/logs", ca, "POST",
                                    kelo::jsonText({{"s", text.value_or("")}}), "text/plain");
  };
  // Shows that the store works before the disk is filled; it also counts as batch 0 in the total
  // at the end.
  ASSERT_EQ(upload(0).status, 200);

  const std::string filler = "/proc/" + server.pid() + "/root" + data + "/filler";
  {
    std::ofstream out(filler, std::ios::binary);
    ASSERT_TRUE(out) << filler;
    const std::string block(64 * 1024, '\0');
    // Up to 64 blocks of 64 KiB are 4 MiB, twice the size of the mount, so the loop ends on a
    // failed write. Flushing each block brings that failure out at once.
    for (int i = 0; i < 64 && out.write(block.data(), block.size()); ++i) out.flush();
  }
  int batch = 1;
  kelo::test::HttpsReply refused;
  // The database may still have room in space it already holds, so uploads go on until one is
  // refused. batch then keeps the number of the refused one, which is sent again below.
  for (; batch < 200; ++batch) {
    refused = upload(batch);
    if (refused.status != 200) break;
  }
  EXPECT_EQ(refused.status, 503) << refused.body;
  EXPECT_EQ(refused.headers["retry-after"], "5");
  EXPECT_NE(refused.body.find("database_unavailable"), std::string::npos) << refused.body;
  std::ifstream in(log);
  std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find("store: could not store the records: database or disk is full"), std::string::npos) << logged;

  fs::remove(filler);
  // The refused batch sent again, twice: stored once.
  EXPECT_EQ(upload(batch).status, 200);
  EXPECT_EQ(upload(batch).status, 200);
  // A copy read here (SQLite would follow /proc/PID/root to this process's own root).
  const std::string copy = settings.dir() + "/copy";
  fs::create_directories(copy);
  // The -wal file can hold committed batches not yet moved into the main file; a copy without it
  // could come up short.
  for (const char* file : {"dev.sqlite", "dev.sqlite-wal"})
    fs::copy_file("/proc/" + server.pid() + "/root" + data + "/" + file, copy + "/" + file);
  // Batches 0 to batch are stored with four records each: if number 7 was refused, that makes 4 *
  // 8 = 32. Records left by the refused attempt, or stored again by the second resend, would raise
  // the count.
  EXPECT_EQ(kelo::readStoredLogs(copy).size(), 4u * static_cast<size_t>(batch + 1));
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
