// Template packages as the host view offers them: the download (its
// downloader does the work) and file helpers.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/app_environment.h"
#include "platform/bundle.h"
#include "platform/log.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/install/InstallFiles.h"

namespace kelo {

namespace fs = std::filesystem;

std::string KeloSDKView::downloadZipWithFileName(const std::string& name, const std::shared_ptr<KeloSDKView>& view,
                                                 const PageRequest& page) {
  if (!TemplateDownloader::isPackageName(name)) {
    platform::NSLog("模板包名称无效,不下载");
    // The page that asked has left: give the game its view back if it was the last.
    if (view) view->showPackageUnavailable();
    return "";
  }
  if (!view) return TemplateDownloader::archivePathOf(name);
  return view->downloader_.download(name, page);
}

void KeloSDKView::connectionDidReceiveResponse(platform::URLConnection& c, const platform::URLResponse& r) {
  downloader_.didReceiveResponse(c, r);
}

void KeloSDKView::connectionDidReceiveData(platform::URLConnection& c, const std::string& data) {
  downloader_.didReceiveData(c, data);
}

void KeloSDKView::connectionDidFinishLoading(platform::URLConnection& c) { downloader_.didFinishLoading(c); }

void KeloSDKView::connectionDidFailWithError(platform::URLConnection& c, const platform::Error& e) {
  downloader_.didFailWithError(c, e);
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
  if (path == documents || install::removalReachesInstallerFiles(path, documents)) return false;
  std::error_code ec;
  return fs::remove_all(path, ec) > 0 && !ec;
}

bool KeloSDKView::isFileExist(const std::string& name) {
  struct stat st {};
  return ::stat((platform::Bundle::main().bundlePath() + "/" + name).c_str(), &st) == 0;
}

void KeloSDKView::showPackageUnavailable() { downloader_.showPackageUnavailable(); }

void KeloSDKView::downloadZip() { downloadZipWithFileName("default", self()); }

void KeloSDKView::deleteZipFile() { deleteFile("tmp5"); }

}  // namespace kelo
