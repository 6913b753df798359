// Template packages: the download of a package archive (the host view is the
// connection's delegate), its install into Documents, and file helpers.
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/alert_view.h"
#include "platform/app_environment.h"
#include "platform/backend.h"
#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/url.h"
#include "platform/url_connection.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/env/SdkEnvironment.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/host/InstallSettings.h"
#include "sdk/host/PackageInstaller.h"

namespace kelo {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTemplateQuery = "/template/cache.php?name=";
// Installs of one package in a row that did not bring the page that asked: while
// it stays missing, that page keeps asking for its package again.
constexpr int kMaxInstallsWithoutPage = 2;

constexpr const char* kFailureLine = "数据接受失败,失败原因:";
constexpr const char* kNotInstalledLine = "模板文件未写入:";
constexpr const char* kDownloadFailedMessage = "网络连接失败,请检查网络后重试";
constexpr const char* kPackageBrokenMessage = "页面资源加载失败,请稍后重试";
constexpr const char* kNoticeTitle = "提示";
constexpr const char* kNoticeButton = "确定";

// Package names travel into a file name and a query: letters, digits, '_',
// '-' and '.', not starting with '.'.
bool isPackageName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.')) return false;
  return true;
}

std::string archivePathOf(const std::string& name) { return platform::documentsDirectory() + "/" + name + ".zip"; }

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

void forgetDownload(KeloSDKView& view) {
  view.activeDownload.reset();
  view.activeDownloadName.clear();
  view.activeDownloadPage = {};
  view.activeDownloadStatus = 0;
  view.setZipData(std::nullopt);
}

// Tells the user that the screen did not come, and gives the game its view
// back when no window is left on the host view (an empty, full-screen host
// view would only swallow the game's touches). The check runs after the
// current work: a page that asked for its package leaves the host view only
// after asking.
void showNotice(KeloSDKView& view, const std::string& message) {
  auto alert = platform::AlertView::create(std::string(kNoticeTitle), message, {}, std::string(kNoticeButton));
  alert->show();
  std::weak_ptr<KeloSDKView> weak = view.self();
  platform::runLoop().post([weak] {
    auto v = weak.lock();
    if (v && v->subviews().empty() && v->superview() && v->activeDownloadName.empty()) {
      v->removeFromSuperview();
      sdkEnvironment().events().hostViewMayHaveLeft();
    }
  });
}

void failDownload(KeloSDKView& view, const std::string& reason) {
  platform::NSLog(kFailureLine + reason);
  view.hideAlert();
  showNotice(view, kDownloadFailedMessage);
}

// Whether the file a cache:// page URL names is in Documents.
bool pageInstalled(const std::string& pageURL) {
  auto url = platform::URL::parse(pageURL);
  auto path = url ? KeloWebView::resolvePagePath(url->resourceSpecifier()) : std::nullopt;
  return path && pathExists(*path);
}

// Unpacks the archive at `path`, deletes it, takes the wait alert away and
// opens the page that asked for the package. An install that fails leaves the
// installed package as it was and tells the user instead.
void installArchive(KeloSDKView& view, const std::string& name, const std::string& path,
                    const KeloSDKView::PageRequest& page) {
  const std::string documents = platform::documentsDirectory();
  InstallReport report = PackageInstaller::install(path, documents, installOptionsFrom(sdkEnvironment().settings()));
  if (!report.refusal.empty()) {
    removeFile(path);
    failDownload(view, "模板包签名无效 (" + report.refusal + ")");
    sdkEnvironment().events().reportFailure(KeloErrorCode::PackageRefused,
                                             "package \"" + name + "\" refused: " + oneLine(report.refusal));
    return;
  }
  removeFile(path);
  view.hideAlert();
  if (!report.installed()) {
    platform::NSLog(kNotInstalledLine + oneLine(report.error));
    showNotice(view, kPackageBrokenMessage);
    sdkEnvironment().events().reportFailure(
        report.archiveOpened ? KeloErrorCode::PackageRefused : KeloErrorCode::NotAPackage,
        "package \"" + name + "\" not installed: " + oneLine(report.error));
    return;
  }
  for (const auto& entry : report.entries)
    if (!entry.written()) platform::NSLog(kNotInstalledLine + oneLine(entry.name) + " (" + entry.reason + ")");
  if (pageInstalled(page.url))
    view.installAttempts.erase(name);
  else
    ++view.installAttempts[name];
  view.loadKeloWebViewWithURL(page.url, page.viewName);
}

KeloErrorCode connectionFailureCode(const platform::Error& error) {
  return error.code == platform::kErrorServerCertificateUntrusted ? KeloErrorCode::ServerCertificateUntrusted
                                                                   : KeloErrorCode::NetworkUnreachable;
}

bool isActive(const KeloSDKView& view, const platform::URLConnection& connection) {
  return view.activeDownload && view.activeDownload.get() == &connection;
}

}  // namespace

std::string KeloSDKView::downloadZipWithFileName(const std::string& name, const std::shared_ptr<KeloSDKView>& view,
                                                 const PageRequest& page) {
  if (!isPackageName(name)) {
    platform::NSLog("模板包名称无效,不下载");
    // The page that asked has left: give the game its view back if it was the last.
    if (view) showNotice(*view, kPackageBrokenMessage);
    return "";
  }
  const std::string url = sdkEnvironment().apiURL(kTemplateQuery + name);
  const std::string path = archivePathOf(name);
  if (!view) return path;

  // One download per host view: the page that asked has already left, and the
  // running download ends on the page that asked first.
  if (!view->activeDownloadName.empty()) {
    platform::NSLog("模板包" + view->activeDownloadName + "正在下载,忽略" + name);
    return path;
  }

  // A package whose archive does not bring the page that asked would be asked
  // for again by every such page it opens.
  auto attempts = view->installAttempts.find(name);
  if (attempts != view->installAttempts.end() && attempts->second >= kMaxInstallsWithoutPage) {
    view->installAttempts.erase(attempts);
    platform::NSLog("模板包" + name + "安装后仍缺少页面,停止下载");
    showNotice(*view, kPackageBrokenMessage);
    return path;
  }

  // An archive left over by an install that never ended: install it when it
  // is a whole archive, otherwise throw it away and download again.
  if (pathExists(path)) {
    if (PackageInstaller::isArchive(path)) {
      view->activeDownloadName = name;
      view->activeDownloadPage = page;
      view->setZipFileName(path);
      view->showAlertWait();
      std::weak_ptr<KeloSDKView> weak = view;
      platform::runLoop().post([weak, name, path, page] {
        auto v = weak.lock();
        if (!v) return;
        forgetDownload(*v);
        installArchive(*v, name, path, page);
      });
      return path;
    }
    removeFile(path);
  }

  // Pages may run every command: they come only from an https server.
  if (std::string problem = apiBaseUrlProblem(sdkEnvironment().settings().apiBaseUrl); !problem.empty()) {
    failDownload(*view, "api_base_url " + problem);
    return path;
  }

  platform::URLRequest request;
  request.url = url;
  request.method = "GET";
  request.cachePolicy = 0;
  request.timeoutSeconds = sdkEnvironment().settings().downloadTimeoutSeconds > 0 ? sdkEnvironment().settings().downloadTimeoutSeconds : 60;
  view->activeDownloadName = name;
  view->activeDownloadPage = page;
  view->activeDownloadStatus = 0;
  view->setZipData(std::string());
  view->activeDownload = sdkEnvironment().transport().start(request, view);
  view->setZipFileName(path);
  view->showAlertWait();
  return path;
}

void KeloSDKView::connectionDidReceiveResponse(platform::URLConnection& c, const platform::URLResponse& r) {
  if (!isActive(*this, c)) return;
  activeDownloadStatus = r.statusCode;
  setZipData(std::string());
}

void KeloSDKView::connectionDidReceiveData(platform::URLConnection& c, const std::string& data) {
  if (!isActive(*this, c)) return;
  platform::NSLog("服务器返回数据");
  if (!zipData_) zipData_.emplace();
  zipData_->append(data);
}

void KeloSDKView::connectionDidFinishLoading(platform::URLConnection& c) {
  if (!isActive(*this, c)) return;
  const std::string name = activeDownloadName;
  const PageRequest page = activeDownloadPage;
  const std::string path = zipFileName_.value_or(archivePathOf(name));
  const int status = activeDownloadStatus;
  std::string body = zipData_ ? std::move(*zipData_) : std::string();
  forgetDownload(*this);

  // An error page or a cut-off body is no package: installed files stay as they are.
  if (status != 0 && (status < 200 || status > 299)) {
    failDownload(*this, "服务器返回状态 " + std::to_string(status));
    sdkEnvironment().events().reportFailure(
        KeloErrorCode::NotAPackage, "package \"" + name + "\": the server answered with status " + std::to_string(status));
    return;
  }
  std::string error;
  if (!PackageInstaller::writeFileAtomically(path, body, &error)) {
    removeFile(path);
    failDownload(*this, "模板包无法保存 (" + error + ")");
    return;
  }
  if (!PackageInstaller::isArchive(path)) {
    removeFile(path);
    failDownload(*this, "返回的数据不是模板包");
    sdkEnvironment().events().reportFailure(KeloErrorCode::NotAPackage,
                                             "package \"" + name + "\": what the server sent is not a zip archive");
    return;
  }
  installArchive(*this, name, path, page);
}

void KeloSDKView::connectionDidFailWithError(platform::URLConnection& c, const platform::Error& e) {
  if (!isActive(*this, c)) return;
  const std::string name = activeDownloadName;
  forgetDownload(*this);
  failDownload(*this, e.localizedDescription);
  sdkEnvironment().events().reportFailure(connectionFailureCode(e),
                                           "downloading package \"" + name + "\" failed: " + e.localizedDescription);
}

bool KeloSDKView::deleteFile(const std::string& name) {
  // A NUL byte would end the path early and name a folder above the target.
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return false;
  const std::string documents = platform::documentsDirectory();
  // Every folder on the way must be a real folder below Documents.
  std::string path = documents;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") {
      if (end < name.size()) {
        struct stat st {};
        if (::lstat((path + "/" + part).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
      }
      path += "/" + part;
    }
    start = end + 1;
  }
  if (path == documents) return false;
  std::error_code ec;
  return fs::remove_all(path, ec) > 0 && !ec;
}

bool KeloSDKView::isFileExist(const std::string& name) {
  struct stat st {};
  return ::stat((platform::Bundle::main().bundlePath() + "/" + name).c_str(), &st) == 0;
}

void KeloSDKView::showPackageUnavailable() { showNotice(*this, kPackageBrokenMessage); }

void KeloSDKView::downloadZip() { downloadZipWithFileName("default", self()); }

void KeloSDKView::deleteZipFile() { deleteFile("tmp5"); }

}  // namespace kelo
