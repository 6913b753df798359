// Native cost of bridge work on the headless backend (Google Benchmark):
// query splitting and percent-decoding of a 2 KB query, the getSDKAllInfo
// answer, and DES-CBC of a 1000-byte payload by EncryptTool against OpenSSL's
// own DES-CBC (legacy provider, context set up once) on the same bytes.
// Every repetition is printed as "sample KEY ns VALUE" for scripts/bench.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "bench/BenchSupport.h"
#include "platform/app_environment.h"
#include "platform/device.h"
#include "platform/headless/headless_backend.h"
#include "platform/log.h"
#include "platform/url.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/util/EncryptTool.h"
#include "sdk/util/MyBase64.h"
#include "sdk/util/PercentCodec.h"
#include "sdk/facade/SdkContext.h"
#include "sdk/util/Settings.h"

namespace kelo::bench {
namespace {

// About 2 KB of pairs as pages send them, values percent-encoded.
std::string query2k() {
  std::string q;
  for (int i = 0; q.size() < 2048; ++i) {
    if (!q.empty()) q += '&';
    q += "key" + std::to_string(i) + "=" + percentEscapeAlnum("value " + std::to_string(i * 37) + " 玩家/ok");
  }
  return q.substr(0, 2048);
}

std::string payload1000() {
  std::string p;
  for (int i = 0; p.size() < 1000; ++i) p += "{\"key\":\"event" + std::to_string(i) + "\",\"data\":\"x\"},";
  return p.substr(0, 1000);
}

void BM_DictionaryFromQuery(benchmark::State& state) {
  const std::optional<std::string> query = query2k();
  for (auto _ : state) benchmark::DoNotOptimize(KeloWebView::dictionaryFromQuery(query));
}

void BM_PercentDecode(benchmark::State& state) {
  const std::string query = query2k();
  for (auto _ : state) benchmark::DoNotOptimize(percentDecode(query));
}

std::shared_ptr<KeloWebView>& infoPage() {
  static std::shared_ptr<KeloWebView> page;
  return page;
}

void BM_GetSDKAllInfo(benchmark::State& state) {
  auto& page = infoPage();
  for (auto _ : state) benchmark::DoNotOptimize(page->getSDKAllInfo(std::nullopt));
}

void BM_GetOrderInfo(benchmark::State& state) {
  auto& page = infoPage();
  for (auto _ : state) benchmark::DoNotOptimize(page->getOrderInfo(std::nullopt));
}

// The SDK's whole work for one channel message of an installed page: sender
// check, dispatch of an unknown command and its answer handed to the web view.
void BM_ChannelMessage(benchmark::State& state) {
  auto& page = infoPage();
  platform::NavigationSource sender{
      "file://", true,
      platform::URL::fileURLWithPath(platform::documentsDirectory() + "/default/default.login.index.html").absoluteString()};
  for (auto _ : state) {
    page->webViewDidReceiveMessage(*page, "benchUnknownCommand?i=1#cb", sender);
    platform::headless::clearRecords(*page);
  }
}

void BM_EncryptTool(benchmark::State& state) {
  const std::string payload = payload1000();
  const std::string key = settings().desKey, iv = settings().desIvBytes();
  for (auto _ : state) benchmark::DoNotOptimize(EncryptTool::encrypt(payload, key, iv));
}

// OpenSSL alone: the cipher fetched and the context keyed once; each
// iteration resets the IV, encrypts, and Base64-encodes (the SDK's output is
// Base64 text, so both produce the same string).
class OpenSslDes {
 public:
  OpenSslDes(const std::string& key, const std::string& iv) : iv_(iv) {
    lib_ = OSSL_LIB_CTX_new();
    legacy_ = OSSL_PROVIDER_load(lib_, "legacy");
    default_ = OSSL_PROVIDER_load(lib_, "default");
    cipher_ = EVP_CIPHER_fetch(lib_, "DES-CBC", nullptr);
    ctx_ = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx_, cipher_, reinterpret_cast<const unsigned char*>(key.data()),
                        reinterpret_cast<const unsigned char*>(iv.data()), nullptr);
  }
  ~OpenSslDes() {
    EVP_CIPHER_CTX_free(ctx_);
    EVP_CIPHER_free(cipher_);
    OSSL_PROVIDER_unload(legacy_);
    OSSL_PROVIDER_unload(default_);
    OSSL_LIB_CTX_free(lib_);
  }
  bool ok() const { return cipher_ != nullptr; }
  // Raw ciphertext into out (resized), then optionally Base64.
  std::string encrypt(const std::string& plain, bool base64) {
    EVP_EncryptInit_ex2(ctx_, nullptr, nullptr, reinterpret_cast<const unsigned char*>(iv_.data()), nullptr);
    cipherText_.resize(plain.size() + 16);
    auto* o = reinterpret_cast<unsigned char*>(cipherText_.data());
    int n = 0, last = 0;
    EVP_EncryptUpdate(ctx_, o, &n, reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx_, o + n, &last);
    cipherText_.resize(static_cast<std::size_t>(n + last));
    if (!base64) return cipherText_;
    std::string text(4 * ((cipherText_.size() + 2) / 3) + 1, '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                              reinterpret_cast<const unsigned char*>(cipherText_.data()),
                              static_cast<int>(cipherText_.size()));
    text.resize(static_cast<std::size_t>(len));
    return text;
  }

 private:
  std::string iv_, cipherText_;
  OSSL_LIB_CTX* lib_ = nullptr;
  OSSL_PROVIDER *legacy_ = nullptr, *default_ = nullptr;
  EVP_CIPHER* cipher_ = nullptr;
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

void BM_OpenSslDesBase64(benchmark::State& state) {
  const std::string payload = payload1000();
  OpenSslDes des(settings().desKey, settings().desIvBytes());
  for (auto _ : state) benchmark::DoNotOptimize(des.encrypt(payload, true));
}

void BM_OpenSslDesRaw(benchmark::State& state) {
  const std::string payload = payload1000();
  OpenSslDes des(settings().desKey, settings().desIvBytes());
  for (auto _ : state) benchmark::DoNotOptimize(des.encrypt(payload, false));
}

// Prints every repetition as a sample line; aggregates are left to scripts/bench.
class SampleReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      std::string name = run.run_name.function_name;
      if (name.rfind("BM_", 0) == 0) name = name.substr(3);
      printSample("native." + name, "ns", run.GetAdjustedRealTime());
    }
  }
};

}  // namespace
}  // namespace kelo::bench

int main(int argc, char** argv) {
  using namespace kelo::bench;
  platform::headless::installHeadlessBackend();
  platform::setLogSink([](const std::string&) {});
  TempDir root("kelo-bench-native");
  setUpApp(root.path());
  kelo::setSettings(benchSettings());
  platform::Device::getInstance().setSystemVersion("8.0");
  auto host = kelo::KeloSDKView::initWithFrame({0, 0, 480, 320}, kelo::SdkContext::current().services());
  host->setKeloOrderInfo(std::make_shared<kelo::KeloOrderInfo>());
  infoPage() = kelo::KeloWebView::initWithFrame({0, 0, 480, 320}, "login", host);
  host->addSubview(infoPage());

  {  // Both sides must produce the same text.
    OpenSslDes des(kelo::settings().desKey, kelo::settings().desIvBytes());
    auto sdk = kelo::EncryptTool::encrypt(payload1000(), kelo::settings().desKey, kelo::settings().desIvBytes());
    if (!des.ok() || !sdk || *sdk != des.encrypt(payload1000(), true)) {
      std::fprintf(stderr, "kelo_bench_native: EncryptTool and OpenSSL disagree\n");
      return 1;
    }
  }

  benchmark::RegisterBenchmark("BM_DictionaryFromQuery", BM_DictionaryFromQuery);
  benchmark::RegisterBenchmark("BM_PercentDecode", BM_PercentDecode);
  benchmark::RegisterBenchmark("BM_GetSDKAllInfo", BM_GetSDKAllInfo);
  benchmark::RegisterBenchmark("BM_GetOrderInfo", BM_GetOrderInfo);
  benchmark::RegisterBenchmark("BM_ChannelMessage", BM_ChannelMessage);
  benchmark::RegisterBenchmark("BM_EncryptTool", BM_EncryptTool);
  benchmark::RegisterBenchmark("BM_OpenSslDesBase64", BM_OpenSslDesBase64);
  benchmark::RegisterBenchmark("BM_OpenSslDesRaw", BM_OpenSslDesRaw);
  benchmark::Initialize(&argc, argv);
  SampleReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  infoPage().reset();
  return 0;
}
