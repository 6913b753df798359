// The demo's whole tour against the development server, as a player plays it:
// login from an empty Documents, the user centre, payments, the game's log,
// the server's stored start event, and no secret anywhere it should not be.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/app_environment.h"
#include "platform/bundle.h"
#include "platform/keychain.h"
#include "sdk/info/CHKeychain.h"
#include "sdk/util/JsonText.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/TestSettings.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;

int freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  close(fd);
  return port;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// One tour for every check below: it takes about a minute.
class TourE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    port_ = freeLoopbackPort();
    settings_ = new test::TestSettings("https://127.0.0.1:" + std::to_string(port_));
    server_ = new test::DevServerProcess(settings_->path(), {"--port", std::to_string(port_), "--log",
                                                             settings_->dir() + "/server.log"});
    ASSERT_TRUE(server_->start()) << server_->error();
    out_ = settings_->dir() + "/tour";
    // Identifiers kept per user go to the test's folder, not to the real home.
    std::string command = "XDG_DATA_HOME=" + settings_->dir() + "/xdg " + std::string(KELO_BINARY_DIR) +
                          "/bin/kelo-demo-tour --settings " + settings_->path() +
                          " --tour " + out_ + " > " + settings_->dir() + "/tour.out 2>&1";
    status_ = std::system(command.c_str());
  }
  static void TearDownTestSuite() {
    if (server_) server_->stop();
    if (status_ != 0 && settings_) {
      // Keep what the failed tour saw (screenshots, logs) for whoever looks next.
      std::error_code ec;
      fs::path keep = fs::path(KELO_BINARY_DIR) / "tour-failure";
      fs::remove_all(keep, ec);
      fs::copy(out_, keep, fs::copy_options::recursive, ec);
      fs::copy(settings_->dir() + "/server.log", keep / "server.log", ec);
      fs::copy(settings_->dir() + "/tour.out", keep / "tour.out", ec);
    }
    delete server_;
    delete settings_;
  }

  std::string demoLog() { return readFile(out_ + "/demo.log"); }

  static inline int port_ = 0;
  static inline int status_ = -1;
  static inline std::string out_;
  static inline test::TestSettings* settings_ = nullptr;
  static inline test::DevServerProcess* server_ = nullptr;
};

// The share of pixels (0-1) whose colour differs clearly between two screenshots
// of the same size; 1 when the sizes differ or a picture cannot be read.
double changedShare(const fs::path& a, const fs::path& b) {
  GdkTexture* first = gdk_texture_new_from_filename(a.c_str(), nullptr);
  GdkTexture* second = gdk_texture_new_from_filename(b.c_str(), nullptr);
  double share = 1;
  if (first && second && gdk_texture_get_width(first) == gdk_texture_get_width(second) &&
      gdk_texture_get_height(first) == gdk_texture_get_height(second)) {
    const int w = gdk_texture_get_width(first), h = gdk_texture_get_height(first);
    std::vector<guchar> p(static_cast<std::size_t>(w) * h * 4), q(p.size());
    gdk_texture_download(first, p.data(), static_cast<gsize>(w) * 4);
    gdk_texture_download(second, q.data(), static_cast<gsize>(w) * 4);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < p.size(); i += 4) {
      bool differs = false;
      for (int c = 0; c < 3; ++c) differs = differs || std::abs(int(p[i + c]) - int(q[i + c])) > 32;
      changed += differs ? 1 : 0;
    }
    share = static_cast<double>(changed) / (static_cast<double>(w) * h);
  }
  if (first) g_object_unref(first);
  if (second) g_object_unref(second);
  return share;
}

TEST_F(TourE2E, EveryStepSawWhatItExpectedAndEachScreenShowsWhatItShould) {
  ASSERT_EQ(status_, 0) << readFile(settings_->dir() + "/tour.out");
  // Steps that end on the game alone; every other one shows an SDK page, a
  // cashier or an alert over it.
  // (A step that ends with an alert over the game shows it.)
  const std::set<std::string> gameAlone = {"game",  "type-amount", "register", "login", "login-page-shows-the-saved-user",
                                           "close-user-centre", "close-user-centre-again", "web-cashier-close-button",
                                           "alipay-paid", "alipay-order-again-alert-dismissed",
                                           "unionpay-alert-dismissed", "close-everything"};
  const fs::path game = fs::path(out_) / "02-type-amount.png";
  ASSERT_TRUE(fs::exists(game));
  std::size_t shots = 0, sdkShots = 0;
  for (const auto& entry : fs::directory_iterator(out_)) {
    if (entry.path().extension() != ".png") continue;
    ++shots;
    const std::string step = entry.path().stem().string().substr(3);  // "NN-name"
    const double share = changedShare(entry.path(), game);
    if (gameAlone.count(step)) {
      // Only the amount field's text may differ from the game with the amount typed.
      EXPECT_LT(share, 0.02) << step << ": the game's screen should show no SDK page";
    } else {
      ++sdkShots;
      EXPECT_GT(share, 0.08) << step << ": an SDK page should be on screen";
    }
  }
  EXPECT_GE(shots, 20u);
  EXPECT_GE(sdkShots, 12u);
}

TEST_F(TourE2E, TheGameLogsTheLoginTheCancelsAndThePaymentsButNoToken) {
  std::string log = demoLog();
  for (const char* line : {"登录成功回调", "username = tour", "关闭登录窗口回调", "关闭用户中心回调", "关闭支付窗口回调",
                           "pString: 123", "textField: 1230.010000",
                           "支付结果回调: channel=alipay status=9000 verified=yes",
                           "支付结果回调: channel=unionpay status=success",
                           "支付结果回调: channel=alipay status=6001"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

// The game's order numbers in the demo's pay result lines of one channel and outcome.
std::vector<std::string> ordersTold(const std::string& log, const std::string& channel, const std::string& outcome) {
  std::vector<std::string> numbers;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("支付结果回调: channel=" + channel + " ") == std::string::npos) continue;
    if (line.find(" outcome=" + outcome) == std::string::npos) continue;
    auto at = line.find(" order=");
    if (at == std::string::npos) continue;
    at += 7;
    numbers.push_back(line.substr(at, line.find(' ', at) - at));
  }
  return numbers;
}

TEST_F(TourE2E, APaidOrderIsRefusedTheSecondTimeOnBothChannels) {
  std::string log = demoLog();
  for (const std::string channel : {"alipay", "unionpay"}) {
    // One payment of the order, then the same order refused as paid, and nothing paid again.
    auto paid = ordersTold(log, channel, "paid");
    auto refused = ordersTold(log, channel, "already_paid");
    ASSERT_EQ(paid.size(), 1u) << channel << "\n" << log;
    ASSERT_EQ(refused.size(), 1u) << channel << "\n" << log;
    EXPECT_FALSE(paid[0].empty());
    EXPECT_EQ(refused[0], paid[0]) << channel;
  }
  EXPECT_NE(ordersTold(log, "alipay", "paid"), ordersTold(log, "unionpay", "paid"));
  // The cancelled payment was the order the Alipay payment paid afterwards.
  EXPECT_EQ(ordersTold(log, "alipay", "not_paid"), ordersTold(log, "alipay", "paid"));
  // The player cancelled once (the web cashier step); the paid orders' pages were not told as cancelled.
  std::size_t cancels = 0;
  for (std::size_t at = log.find("关闭支付窗口回调"); at != std::string::npos; at = log.find("关闭支付窗口回调", at + 1))
    ++cancels;
  EXPECT_EQ(cancels, 1u) << log;
  // The server took the second orders no further than a refusal.
  std::string server = readFile(settings_->dir() + "/server.log");
  std::size_t refusals = 0;
  std::istringstream lines(server);
  for (std::string line; std::getline(lines, line);) {
    auto entry = parseJson(line);
    if (entry && entry->is_object() && entry->value("route", "") == "/api/order" && entry->value("status", 0) == 409)
      ++refusals;
  }
  EXPECT_EQ(refusals, 2u) << server;
}

TEST_F(TourE2E, TheStartEventReachedTheServer) {
  std::string uploads = readFile(out_ + "/uploads.jsonl");
  EXPECT_NE(uploads.find("\"key\":\"startreport\""), std::string::npos) << uploads;
  EXPECT_NE(uploads.find("\"appid\":\"1001\""), std::string::npos);
  std::string logs = run(test::DevServerProcess::keloBinary() + " logs --settings " + settings_->path());
  EXPECT_NE(logs.find("startreport"), std::string::npos) << logs;
}

// The tour runs twice: on a private session bus with an unlocked test keyring
// (KELO_TOUR_KEYCHAIN=secret_service, through tests/support/with-test-keyring),
// and with no session bus at all.
bool onTestKeyring() {
  const char* store = std::getenv("KELO_TOUR_KEYCHAIN");
  return store && std::string(store) == "secret_service";
}

TEST_F(TourE2E, TheKeychainLivesWhereTheSessionSays) {
  // The demo's own bundle, so that the items are looked up under its identifier.
  platform::setAppEnvironment({std::string(KELO_BINARY_DIR) + "/bin", out_ + "/appdata"});
  // Set-up comes before the tour's own log: its lines are on the demo's output.
  std::string log = readFile(settings_->dir() + "/tour.out");
  const bool keyring = onTestKeyring();
  EXPECT_NE(log.find(keyring ? "钥匙串: Secret Service (默认集合)" : "钥匙串: 文件存储 (会话总线上没有 Secret Service)"),
            std::string::npos);
  // After the login no keychain file exists on disk, and another process finds the token item.
  EXPECT_EQ(fs::exists(out_ + "/appdata/Keychain"), !keyring);
  if (!keyring) return;
  std::string found = run("secret-tool search --all application " +
                          platform::Bundle::main().bundleIdentifier().value_or("?") +
                          " service AccessToken account AccessToken 2>&1");
  EXPECT_NE(found.find("attribute.service = AccessToken"), std::string::npos) << found;
}

TEST_F(TourE2E, PackagesWereSignedAndChecked) {
  std::string log = demoLog();
  EXPECT_EQ(log.find("未设置 package_public_key"), std::string::npos);
  EXPECT_EQ(log.find("模板包签名无效"), std::string::npos);
  EXPECT_TRUE(fs::exists(out_ + "/appdata/Documents/default/.signed-manifest"));
}

TEST_F(TourE2E, NoSecretOutsideTheKeychain) {
  // The access token as the page stored it.
  platform::setAppEnvironment({std::string(KELO_BINARY_DIR) + "/bin", out_ + "/appdata"});
  const CHKeychain stores(std::make_shared<KeychainChoice>(onTestKeyring() ? platform::KeychainStore::SecretService
                                                                          : platform::KeychainStore::Files));
  auto token = stores.load("AccessToken");
  ASSERT_TRUE(token && token->count("AccessToken")) << "the tour left no access token in the keychain";
  const Settings& s = settings_->settings();
  std::vector<std::pair<std::string, std::string>> secrets = {
      {"access token", token->at("AccessToken")},
      {"DES key", s.desKey},
      {"DES IV", s.desIv},
      {"DES IV bytes", s.desIvBytes()},
      {"signing key", s.orderSigningKey.substr(0, 64)},
  };
  std::vector<fs::path> places = {out_ + "/demo.log", settings_->dir() + "/server.log",
                                  settings_->dir() + "/tour.out"};
  for (const auto& entry : fs::recursive_directory_iterator(out_ + "/appdata")) {
    if (!entry.is_regular_file()) continue;
    if (entry.path().string().find("/Keychain/") != std::string::npos) continue;
    places.push_back(entry.path());  // Documents, user defaults, identifiers
  }
  for (const auto& place : places) {
    std::string content = readFile(place);
    for (const auto& [name, secret] : secrets) {
      ASSERT_FALSE(secret.empty()) << name;
      EXPECT_EQ(content.find(secret), std::string::npos) << name << " found in " << place;
    }
  }
}

}  // namespace
}  // namespace kelo
