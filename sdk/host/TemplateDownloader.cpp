// Template packages: the download of a package archive and its install into
// Documents, with what the user is told when a package does not come.
#include "sdk/host/TemplateDownloader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/alert_view.h"
#include "platform/app_environment.h"
#include "platform/backend.h"
#include "platform/log.h"
#include "platform/url.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/install/InstallSettings.h"
#include "sdk/host/BundledPackages.h"
#include "sdk/host/PackageFile.h"
#include "sdk/install/PackageInstaller.h"
#include "sdk/util/Settings.h"

namespace kelo {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTemplateQuery = "/template/cache.php?name=";
// Installs of one package in a row that did not bring the page that asked: while
// it stays missing, that page keeps asking for its package again.
constexpr int kMaxInstallsWithoutPage = 2;

constexpr const char* kFailureLine = "数据接受失败,失败原因:";
constexpr const char* kNotInstalledLine = "模板文件未写入:";
constexpr const char* kPackageBrokenMessage = "页面资源加载失败,请稍后重试";
constexpr const char* kNoticeTitle = "提示";
constexpr const char* kNoticeButton = "确定";

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void removeFile(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// An archive's entry name as one log line: control characters become '?'.
std::string oneLine(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return text;
}

// Whether the file a cache:// page URL names is in Documents.
bool pageInstalled(const std::string& pageURL) {
  auto url = platform::URL::parse(pageURL);
  auto path = url ? KeloWebView::resolvePagePath(url->resourceSpecifier()) : std::nullopt;
  return path && pathExists(*path);
}

// The settings' cap on a package's download, in bytes.
std::uint64_t downloadCap(const Settings& settings) {
  constexpr double kMax = 1e18;
  return static_cast<std::uint64_t>(std::clamp(settings.downloadMaxBytes, 1.0, kMax));
}

KeloErrorCode connectionFailureCode(const platform::Error& error) {
  return error.code == platform::kErrorServerCertificateUntrusted ? KeloErrorCode::ServerCertificateUntrusted
                                                                   : KeloErrorCode::NetworkUnreachable;
}

}  // namespace

bool TemplateDownloader::isPackageName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.')) return false;
  return true;
}

std::string TemplateDownloader::archivePathOf(const std::string& name) {
  return platform::documentsDirectory() + "/" + name + ".zip";
}

// --- starting ---

std::string TemplateDownloader::download(const std::string& name, const PageRequest& page) {
  const std::string url = services_.env().apiURL(kTemplateQuery + name);
  const std::string path = archivePathOf(name);

  // One download per host view: the page that asked has already left and
  // waits for the running download to end.
  if (!name_.empty()) {
    platform::NSLog("模板包" + name_ + "正在下载," + name + "稍后打开");
    waiting_.push_back({name, page});
    return path;
  }

  // A package whose archive does not bring the page that asked would be asked
  // for again by every such page it opens.
  auto attempts = installAttempts_.find(name);
  if (attempts != installAttempts_.end() && attempts->second >= kMaxInstallsWithoutPage) {
    installAttempts_.erase(attempts);
    platform::NSLog("模板包" + name + "安装后仍缺少页面,停止下载");
    showNotice(kPackageBrokenMessage);
    return path;
  }

  // A package that ships with the game is installed from the bundle the
  // first time it is wanted, as an archive already in place.
  if (!pathExists(path)) BundledPackages::stage(name, path);

  // An archive left over by an install that never ended: install it when it
  // is a whole archive, otherwise throw it away and download again.
  if (pathExists(path)) {
    if (PackageInstaller::isArchive(path)) {
      name_ = name;
      page_ = page;
      archivePath_ = path;
      showAlertWait();
      installInBackground(nullptr);
      return path;
    }
    removeFile(path);
  }

  // Pages may run every command: they come only from an https server.
  if (Outcome https = checkApiBaseUrl(services_.settings().apiBaseUrl); !https) {
    fail("api_base_url " + https.reason());
    return path;
  }

  platform::URLRequest request;
  request.url = url;
  request.method = "GET";
  request.cachePolicy = 0;
  const double timeout = services_.settings().downloadTimeoutSeconds;
  request.timeoutSeconds = timeout > 0 ? timeout : 60;
  name_ = name;
  page_ = page;
  status_ = 0;
  file_ = std::make_unique<PackageFile>(path, downloadCap(services_.settings()));
  connection_ = services_.env().transport().start(request, shared_from_this());
  archivePath_ = path;
  showAlertWait();
  return path;
}

void TemplateDownloader::cancel() {
  if (connection_) connection_->cancel();
  connection_.reset();
  file_.reset();
  ++generation_;  // an install still on its worker ends unheard
  name_.clear();
  waiting_.clear();
}

void TemplateDownloader::forget() {
  connection_.reset();
  file_.reset();
  name_.clear();
  page_ = {};
  status_ = 0;
}

// --- connection messages ---

void TemplateDownloader::connectionDidReceiveResponse(platform::URLConnection& c, const platform::URLResponse& r) {
  if (!isRunning(c)) return;
  status_ = r.statusCode;
  if (file_ && r.expectedContentLength > 0 &&
      static_cast<std::uint64_t>(r.expectedContentLength) > file_->maxBytes())
    tooLarge(static_cast<std::uint64_t>(r.expectedContentLength));
}

void TemplateDownloader::connectionDidReceiveData(platform::URLConnection& c, const std::string& data) {
  if (!isRunning(c)) return;
  platform::NSLog("服务器返回数据");
  // An error page is no package: it is not kept.
  if (!file_ || !statusOk()) return;
  if (!file_->append(data)) tooLarge(file_->size() + data.size());
}

void TemplateDownloader::connectionDidFinishLoading(platform::URLConnection& c) {
  if (!isRunning(c)) return;
  connection_.reset();
  // An error page or a cut-off body is no package: installed files stay as they are.
  if (!statusOk()) {
    const std::string name = name_;
    const int status = status_;
    forget();
    // The user is told the page is missing, not the network.
    fail("服务器返回状态 " + std::to_string(status), kPackageBrokenMessage);
    services_.env().events().reportFailure(
        KeloErrorCode::NotAPackage, "package \"" + name + "\": the server answered with status " + std::to_string(status));
    resumeWaiting(name, false);
    return;
  }
  installInBackground(std::move(file_));
}

// A body past download_max_bytes ends the download; nothing of it is kept.
void TemplateDownloader::tooLarge(std::uint64_t bytes) {
  const std::string name = name_;
  const std::uint64_t cap = file_ ? file_->maxBytes() : 0;
  if (connection_) connection_->cancel();
  forget();
  platform::NSLog(kFailureLine + std::string("模板包超过大小上限 download_max_bytes (") + std::to_string(cap) + ")");
  hideAlert();
  showNotice(kPackageBrokenMessage);
  services_.env().events().reportFailure(
      KeloErrorCode::PackageRefused, "package \"" + name + "\" is larger than download_max_bytes (" +
                                         std::to_string(bytes) + " > " + std::to_string(cap) + " bytes)");
  resumeWaiting(name, false);
}

void TemplateDownloader::connectionDidFailWithError(platform::URLConnection& c, const platform::Error& e) {
  if (!isRunning(c)) return;
  const std::string name = name_;
  forget();
  fail(e.localizedDescription);
  services_.env().events().reportFailure(connectionFailureCode(e),
                                           "downloading package \"" + name + "\" failed: " + e.localizedDescription);
  resumeWaiting(name, false);
}

// --- install and notices ---

// Saves (file) or takes (none: the archive already in place) the package's
// archive, unpacks it into Documents and deletes it, all on a worker; the
// wait alert stays up meanwhile and the download counts as running.
void TemplateDownloader::installInBackground(std::unique_ptr<PackageFile> file) {
  std::weak_ptr<TemplateDownloader> weak = weak_from_this();
  const int generation = ++generation_;
  auto done = [weak, generation](PackageOutcome outcome) {
    auto downloader = weak.lock();
    if (!downloader || downloader->generation_ != generation) return;
    downloader->installed(std::move(outcome));
  };
  InstallOptions options = installOptionsFrom(services_.settings());
  options.trust = services_.trust;
  const std::string documents = platform::documentsDirectory();
  if (file) {
    file->finish(documents, std::move(options), std::move(done));
    // The file's tasks hold what they need; the object may go now.
    file.reset();
  } else {
    PackageFile::install(archivePath_.value_or(archivePathOf(name_)), documents, std::move(options), std::move(done));
  }
}

// What the worker found: the package is in place and the page that asked
// opens, or the user is told. An install that fails leaves the installed
// package as it was.
void TemplateDownloader::installed(PackageOutcome outcome) {
  const std::string name = name_;
  const PageRequest page = page_;
  forget();
  if (!outcome.saved) {
    fail("模板包无法保存 (" + outcome.saved.reason() + ")");
    resumeWaiting(name, false);
    return;
  }
  if (!outcome.archive) {
    fail("返回的数据不是模板包", kPackageBrokenMessage);
    services_.env().events().reportFailure(KeloErrorCode::NotAPackage,
                                             "package \"" + name + "\": what the server sent is not a zip archive");
    resumeWaiting(name, false);
    return;
  }
  const InstallReport& report = outcome.report;
  if (!report.refusal.empty()) {
    // The installed pages stay as they were.
    fail((report.olderVersion ? "模板包版本过旧 (" : "模板包签名无效 (") + report.refusal + ")");
    services_.env().events().reportFailure(KeloErrorCode::PackageRefused,
                                             "package \"" + name + "\" refused: " + oneLine(report.refusal));
    resumeWaiting(name, false);
    return;
  }
  hideAlert();
  if (!report.installed()) {
    platform::NSLog(kNotInstalledLine + oneLine(report.error));
    showNotice(kPackageBrokenMessage);
    services_.env().events().reportFailure(
        report.archiveOpened ? KeloErrorCode::PackageRefused : KeloErrorCode::NotAPackage,
        "package \"" + name + "\" not installed: " + oneLine(report.error));
    resumeWaiting(name, false);
    return;
  }
  for (const auto& entry : report.entries)
    if (!entry.written()) platform::NSLog(kNotInstalledLine + oneLine(entry.name) + " (" + entry.reason + ")");
  if (pageInstalled(page.url))
    installAttempts_.erase(name);
  else
    ++installAttempts_[name];
  openPage(page);
  resumeWaiting(name, true);
}

void TemplateDownloader::resumeWaiting(const std::string& name, bool installed) {
  std::deque<Waiting> others;
  for (auto& waiting : waiting_) {
    if (waiting.name != name) {
      others.push_back(std::move(waiting));
    } else if (installed) {
      openPage(waiting.page);
    } else {
      // The game was told the download's failure; this page does not open.
      platform::NSLog("模板包" + name + "未安装,不打开" + waiting.page.url);
    }
  }
  waiting_.clear();
  // The next package is fetched; whatever else waits, waits on for its turn.
  while (!others.empty() && name_.empty()) {
    Waiting next = std::move(others.front());
    others.pop_front();
    download(next.name, next.page);
  }
  for (auto& waiting : others) waiting_.push_back(std::move(waiting));
}

void TemplateDownloader::fail(const std::string& reason, const char* message) {
  platform::NSLog(kFailureLine + reason);
  hideAlert();
  showNotice(message);
}

void TemplateDownloader::showPackageUnavailable() { showNotice(kPackageBrokenMessage); }

// Tells the user that the screen did not come, and gives the game its view
// back when no window is left on the host view (an empty, full-screen host
// view would only swallow the game's touches). The check runs after the
// current work: a page that asked for its package leaves the host view only
// after asking.
void TemplateDownloader::showNotice(const std::string& message) {
  auto alert = platform::AlertView::create(std::string(kNoticeTitle), message, {}, std::string(kNoticeButton));
  alert->show();
  if (auto screen = screen_.lock()) screen->contentBecameVisible(*alert);
  std::weak_ptr<TemplateDownloader> weak = weak_from_this();
  platform::runLoop().post([weak] {
    auto downloader = weak.lock();
    if (!downloader || !downloader->runningPackage().empty()) return;
    if (auto screen = downloader->screen_.lock()) screen->leaveIfEmpty();
  });
}

void TemplateDownloader::showAlertWait() {
  if (auto screen = screen_.lock()) screen->showAlertWait();
}

void TemplateDownloader::hideAlert() {
  if (auto screen = screen_.lock()) screen->hideAlert();
}

void TemplateDownloader::openPage(const PageRequest& page) {
  if (auto screen = screen_.lock()) screen->openPage(page);
}

}  // namespace kelo
