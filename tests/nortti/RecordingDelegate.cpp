/*
 * Turns each delegate callback into one string appended to a vector shared with the caller, so a
 * test can check which messages came and in what order. Callers get the class only as the base
 * interface, through the factory at the end. With KELO_TEST_NO_RTTI defined, compilation stops if
 * RTTI is still on.
 */
#include "tests/nortti/RecordingDelegate.h"

#if defined(KELO_TEST_NO_RTTI) && (defined(__GXX_RTTI) || defined(__cpp_rtti))
#error "this file must be compiled with -fno-rtti"
#endif

namespace kelo::test {

namespace {

class RecordingDelegate : public KeloSdkDelegate {
 public:
  explicit RecordingDelegate(std::shared_ptr<std::vector<std::string>> events) : events_(std::move(events)) {}
  void loginCallback(const KeloNotification& n) override {
    // A notification without a username is recorded as a bare "login:".
    events_->push_back("login:" + n.stringValue("username").value_or(""));
  }
  void closeLoginViewCallback() override { events_->push_back("closeLogin"); }
  void closePayViewCallback() override { events_->push_back("closePay"); }
  void closeUserCenterCallback() override { events_->push_back("closeUserCenter"); }
  // Channel alipay with status 9000 gives "payResult:alipay:9000".
  void payResultCallback(const KeloPayResult& r) override { events_->push_back("payResult:" + r.channel + ":" + r.status); }
  void screenShownCallback(KeloScreen screen) override { events_->push_back(std::string("screenShown:") + screenName(screen)); }
  void lastScreenClosedCallback() override { events_->push_back("lastScreenClosed"); }
  void failureCallback(const KeloFailure& f) override { events_->push_back(std::string("failure:") + errorCodeName(f.code)); }

 private:
  std::shared_ptr<std::vector<std::string>> events_;
};

}  // namespace

std::shared_ptr<KeloSdkDelegate> makeNoRttiDelegate(std::shared_ptr<std::vector<std::string>> events) {
  return std::make_shared<RecordingDelegate>(std::move(events));
}

}  // namespace kelo::test
