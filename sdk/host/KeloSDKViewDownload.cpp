// Template packages as the host view offers them: the download (its
// downloader does the work) and file helpers.
#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/app_environment.h"
#include "platform/bundle.h"
#include "platform/log.h"
#include "sdk/bridge/DocumentsRemoval.h"
#include "sdk/host/KeloSDKView.h"

namespace kelo {

std::string KeloSDKView::downloadZipWithFileName(const std::string& name, const std::shared_ptr<KeloSDKView>& view,
                                                 const PageRequest& page) {
  if (!TemplateDownloader::isPackageName(name)) {
    platform::NSLog("模板包名称无效,不下载");
    // The page that asked has left: give the game its view back if it was the last.
    if (view) view->showPackageUnavailable();
    return "";
  }
  if (!view) return TemplateDownloader::archivePathOf(name);
  return view->downloader().download(name, page);
}

void KeloSDKView::downloadPackage(const std::string& name, const PageRequest& page) {
  downloadZipWithFileName(name, self(), page);
}

void KeloSDKView::leaveIfEmpty() {
  if (!subviews().empty() || !superview()) return;
  removeFromSuperview();
  services_.env().events().hostViewMayHaveLeft();
}

bool KeloSDKView::deleteFile(const std::string& name) { return removeFromDocuments(name); }

bool KeloSDKView::isFileExist(const std::string& name) {
  struct stat st {};
  return ::stat((platform::Bundle::main().bundlePath() + "/" + name).c_str(), &st) == 0;
}

void KeloSDKView::showPackageUnavailable() { downloader_->showPackageUnavailable(); }

void KeloSDKView::downloadZip() { downloadZipWithFileName("default", self()); }

void KeloSDKView::deleteZipFile() { deleteFile("tmp5"); }

}  // namespace kelo
