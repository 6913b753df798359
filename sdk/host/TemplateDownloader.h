#pragma once
// The template package downloads of one host view: one at a time, each with
// its archive (written and installed by a worker), its path and the page that opens once the
// package has installed, and per package the installs that did not bring the
// page that asked.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kelo/KeloSdkDelegate.h"
#include "platform/url_connection.h"
#include "platform/view.h"
#include "sdk/bridge/PageRequest.h"
#include "sdk/bridge/PageServices.h"
#include "sdk/host/PackageFile.h"

namespace kelo {

// What a download shows on the view it serves: the wait alert, the page that
// asked once its package is in, and notices.
class DownloadScreen {
 public:
  virtual ~DownloadScreen() = default;
  virtual void showAlertWait() = 0;
  virtual void hideAlert() = 0;
  virtual void openPage(const PageRequest& page) = 0;
  // `view` (an alert) has just become visible.
  virtual void contentBecameVisible(platform::View& view) = 0;
  // After a notice, once no download runs: gives the game its view back when
  // no window is left.
  virtual void leaveIfEmpty() = 0;
};

// The connection's delegate itself: the running connection holds it until it
// ends, and it refers to its screen weakly.
class TemplateDownloader : public platform::URLConnectionDelegate,
                           public std::enable_shared_from_this<TemplateDownloader> {
 public:
  static constexpr const char* kNetworkFailedMessage = "网络连接失败,请检查网络后重试";

  TemplateDownloader() = default;
  TemplateDownloader(const TemplateDownloader&) = delete;
  TemplateDownloader& operator=(const TemplateDownloader&) = delete;
  // The screen it shows its alerts and pages on; nothing shows once it has gone.
  void setScreen(std::weak_ptr<DownloadScreen> screen) { screen_ = std::move(screen); }
  // Where it downloads from (settings, transport), whom it tells its failures
  // (events), and what is remembered of checked packages.
  void setServices(PageServices services) { services_ = std::move(services); }

  // Package names travel into a file name and a query: letters, digits, '_',
  // '-' and '.', not starting with '.'.
  static bool isPackageName(const std::string& name);
  // Documents/NAME.zip.
  static std::string archivePathOf(const std::string& name);

  // Starts the download of a package (or the install of a whole archive left
  // over from an install that never ended) and returns the archive's path.
  // Asked while a download runs, the page waits: for the same package it
  // opens when that install ends; another package is fetched afterwards.
  std::string download(const std::string& name, const PageRequest& page);
  // Stops the running download, and forgets the waiting pages, without a
  // word to the user.
  void cancel();
  // Tells the user that a screen's package cannot be used.
  void showPackageUnavailable();

  // The running download's connection messages; others are ignored.
  void connectionDidReceiveResponse(platform::URLConnection& c, const platform::URLResponse& r) override;
  void connectionDidReceiveData(platform::URLConnection& c, const std::string& data) override;
  void connectionDidFinishLoading(platform::URLConnection& c) override;
  void connectionDidFailWithError(platform::URLConnection& c, const platform::Error& e) override;

  // The package being downloaded, "" when none is.
  const std::string& runningPackage() const { return name_; }
  const std::optional<std::string>& archivePath() const { return archivePath_; }
  void setArchivePath(std::optional<std::string> path) { archivePath_ = std::move(path); }

 private:
  bool isRunning(const platform::URLConnection& c) const { return connection_ && connection_.get() == &c; }
  void begin(const std::string& name, const PageRequest& page);
  void forget();
  // Logs the failure line, takes the wait alert away and tells the user
  // message: by default that the network failed.
  void fail(const std::string& reason, const char* message = kNetworkFailedMessage);
  void showNotice(const std::string& message);
  bool statusOk() const { return status_ == 0 || (status_ >= 200 && status_ <= 299); }
  void tooLarge(std::uint64_t bytes);
  void installInBackground(std::unique_ptr<PackageFile> file);
  void installed(PackageOutcome outcome);
  // After the download of `name` ended: the pages waiting for it open when it
  // installed and are given up otherwise; then the next package waiting is fetched.
  void resumeWaiting(const std::string& name, bool installed);

  struct Waiting {
    std::string name;
    PageRequest page;
  };

  void showAlertWait();
  void hideAlert();
  void openPage(const PageRequest& page);

  std::weak_ptr<DownloadScreen> screen_;
  PageServices services_ = PageServices::fresh();
  std::shared_ptr<platform::URLConnection> connection_;
  std::string name_;
  PageRequest page_;  // opens when the running download has installed
  int status_ = 0;    // HTTP status of the running download's response
  std::optional<std::string> archivePath_;
  std::unique_ptr<PackageFile> file_;  // the running download's archive, written by a worker
  int generation_ = 0;                 // of the running install; a cancel moves it on
  std::map<std::string, int> installAttempts_;  // per package, since the last install that provided the asked page
  std::deque<Waiting> waiting_;                 // pages asked for while a download ran, in order
};

}  // namespace kelo
