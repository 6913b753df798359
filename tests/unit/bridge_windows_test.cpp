// Window commands, their close transitions, page events forwarded to the
// game's delegate, and the removal of installed pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/app_environment.h"
#include "platform/url.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/bridge/WindowTags.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/util/Settings.h"
#include "tests/support/BridgeFixture.h"

namespace kelo {
namespace {

namespace hl = platform::headless;
namespace fs = std::filesystem;

// Sends window commands from pages in a stack of bridge windows and checks the stack, the hidden
// flags, the animations and the files on disk. Closing takes two steps: the command hides the
// window and starts a 0.3 second transition, and the window leaves the stack when that transition
// ends, so tests move the clock with advance in between. Windows opened through the helper have
// finished their slide-in, which keeps it apart from the transitions under test. Further tests
// record the events that reach the game's delegate and try many spellings of a path against the
// open and remove commands.
class WindowsTest : public testing::BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    loginFile = writePage(documents + "/default/default.login.index.html");
  }

  // A bridge window on top of the stack, showing the login file, its slide-in over.
  std::shared_ptr<KeloWebView> openPage(const std::string& name) { return BridgeFixture::openPage(name, loginFile, true); }

  // Returns a copy, so a caller can remove views while looping over the result.
  std::vector<std::shared_ptr<platform::View>> stack() const { return host->subviews(); }

  // A failed ASSERT here leaves only this helper and not the calling test; it guards the call to
  // back() on an empty list.
  static void expectCloseTransition(platform::View& view, const KeloWebView& delegate, const char* marker) {
    ASSERT_FALSE(view.layer().animations().empty());
    const auto& t = *view.layer().animations().back();
    EXPECT_EQ(t.type, platform::kTransitionPush);
    EXPECT_EQ(t.subtype, platform::kTransitionFromLeft);
    EXPECT_DOUBLE_EQ(t.duration, 0.3);
    EXPECT_FALSE(t.timingFunction.has_value());
    // The marker names the command that started the transition, and the slide-in has no such
    // value.
    EXPECT_EQ(t.valueForKey("animOut"), marker);
    // The transition holds its delegate weakly, so the pointer is locked before its address is
    // compared with the window that should hear the end.
    EXPECT_EQ(t.delegate.lock().get(), &delegate);
  }

  std::string loginFile;
};

// ---- Closing ----

TEST_F(WindowsTest, CloseWindowFromRegisterRemovesLoginAtOnceThenEverything) {
  auto login = openPage("login");
  auto reg = openPage("register");
  send(*reg, "kelo://closeWindow");
  EXPECT_EQ(login->superview(), nullptr);  // at once, no animation
  EXPECT_TRUE(login->layer().animations().size() == 1u);  // only its slide-in
  EXPECT_TRUE(reg->isHidden());
  expectCloseTransition(*reg, *reg, "closeWindow");
  // 0.29 and 0.01 add up to the 0.3 second duration. Just before the end the window and the host
  // must still be in place, and at the end both go, since nothing is left on the stack.
  advance(0.29);
  EXPECT_EQ(reg->superview(), host.get());
  EXPECT_EQ(host->superview(), root.get());
  advance(0.01);
  EXPECT_EQ(reg->superview(), nullptr);
  EXPECT_EQ(host->superview(), nullptr);
}

TEST_F(WindowsTest, CloseWindowWithThePayWebViewOnTopClosesNothingElse) {
  for (const char* sender : {"register", "user"}) {
    auto login = openPage("login");
    auto page = openPage(sender);
    auto pay = std::make_shared<platform::WebView>(platform::Rect{0, 0, 480, 320});
    pay->setTag(kPayWebViewTag);
    host->addSubview(pay);
    send(*page, "kelo://closeWindow");
    // Only a closeWindow sent by the register window takes the login window away, and it does so
    // even under a pay web view. From "user" the login window stays.
    EXPECT_EQ(login->superview() == nullptr, page->tag() == kRegisterWindowTag) << sender;
    EXPECT_FALSE(page->isHidden()) << sender;
    EXPECT_TRUE(pay->layer().animations().empty()) << sender;
    EXPECT_FALSE(pay->isHidden());
    // Well past 0.3 seconds, so a transition that had been started after all would have ended and
    // removed something by now.
    advance(1);
    EXPECT_EQ(host->topmostWindow(), pay) << sender;
    EXPECT_EQ(host->superview(), root.get()) << sender;
    // Empties the stack so that the second sender does not start above the first one's windows.
    for (auto& v : stack()) v->removeFromSuperview();
  }
}

// The end of a close transition removes the window it hid, not whatever is on top by then.
TEST_F(WindowsTest, CloseByChangePageFromBelowRemovesTheCallerAtTheEnd) {
  auto caller = openPage("a");
  auto top = openPage("b");
  send(*caller, "kelo://closeByChangePage");
  EXPECT_TRUE(caller->isHidden());
  expectCloseTransition(*caller, *caller, "closeByChangePage");
  EXPECT_FALSE(top->isHidden());
  advance(0.3);
  EXPECT_EQ(caller->superview(), nullptr);
  // The window on top was never the one closing. Removing the topmost window at the end would take
  // this one and leave the hidden caller behind.
  EXPECT_EQ(top->superview(), host.get());
  EXPECT_FALSE(top->isHidden());
  EXPECT_EQ(host->superview(), root.get());
}

TEST_F(WindowsTest, CloseByChangePageFromTheTopRemovesItAndKeepsTheSdkOnScreen) {
  auto below = openPage("a");
  auto top = openPage("b");
  send(*top, "kelo://closeByChangePage");
  advance(0.3);
  EXPECT_EQ(top->superview(), nullptr);
  EXPECT_EQ(host->topmostWindow(), below);
  // A window is left below, so the host stays on screen; it goes only when a closing window was
  // the last one.
  EXPECT_EQ(host->superview(), root.get());
}

TEST_F(WindowsTest, TransitionEndRemovesTheHiddenWindowUnderAPayWebView) {
  auto below = openPage("a");
  auto page = openPage("b");
  // The transition is already running when the pay web view arrives, so what is on top at its end
  // differs from what was hidden at its start.
  send(*page, "kelo://closeByChangePage");
  auto pay = std::make_shared<platform::WebView>(platform::Rect{0, 0, 480, 320});
  pay->setTag(kPayWebViewTag);
  host->addSubview(pay);  // the pay web view comes on top meanwhile
  advance(0.3);
  EXPECT_EQ(host->topmostWindow(), pay);
  EXPECT_EQ(page->superview(), nullptr);
  EXPECT_EQ(below->superview(), host.get());
}

// A page stacked while the SDK closes (from the cancel callback, or a show
// call during the transition) stays on screen; the closed window goes.
TEST_F(WindowsTest, APageStackedWhileClosingKeepsTheSdkOnScreen) {
  for (bool stackedBeforeTheClose : {true, false}) {
    SCOPED_TRACE(stackedBeforeTheClose ? "stacked before closeWindow" : "stacked during the transition");
    auto closing = openPage("login");
    std::shared_ptr<KeloWebView> next;
    // The cast gives null if the top view is not a bridge window, which the ASSERT_NE below turns
    // into a failure before next is used.
    auto stackNext = [&] {
      host->loadKeloWebViewWithURL("cache://default/default.login.index.html", "login");
      next = std::dynamic_pointer_cast<KeloWebView>(host->topmostWindow());
    };
    if (stackedBeforeTheClose) stackNext();
    // In the first round the closing window is no longer on top when its command arrives, and it
    // must still be hidden.
    send(*closing, "kelo://closeWindow");
    EXPECT_TRUE(closing->isHidden());
    if (!stackedBeforeTheClose) {
      advance(0.1);
      stackNext();
    }
    // In the second round 0.1 seconds have passed already, so the clock ends at 0.4, beyond the
    // 0.3 second transition in both rounds.
    advance(0.3);
    EXPECT_EQ(closing->superview(), nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(stack(), std::vector<std::shared_ptr<platform::View>>{next});
    EXPECT_EQ(host->superview(), root.get());
    // The new page finishes its load only after the close has ended and must then be shown, so the
    // close may not leave anything behind that hides it.
    runUntilIdle();
    hl::finishLoad(*next);
    EXPECT_FALSE(next->isHidden());
    for (auto& v : stack()) v->removeFromSuperview();
  }
}

// ---- Opening ----

TEST_F(WindowsTest, OpenRegisterTwiceStacksTwoRegisteredWindows) {
  auto login = openPage("login");
  writePage(documents + "/default/register.html");
  std::shared_ptr<KeloWebView> first;
  for (int i = 0; i < 2; ++i) {
    send(*login, "kelo://openSDKWindow?name=register&url=cache%3A%2F%2Fdefault%2Fregister.html");
    auto window = std::dynamic_pointer_cast<KeloWebView>(host->topmostWindow());
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window, login);
    EXPECT_EQ(window->tag(), kRegisterWindowTag);
    // The newest register window replaces the registered one, while the first stays stacked, so
    // the stack ends with login and two register windows.
    EXPECT_EQ(host->registerView(), window);
    EXPECT_FALSE(window->isHidden());  // visible at once
    EXPECT_EQ(window->frame(), host->frame());
    ASSERT_EQ(hl::loads(*window).size(), 1u);
    EXPECT_EQ(platform::URL::parse(hl::loads(*window)[0].url)->filePath(), documents + "/default/register.html");
    if (!first) first = window;
  }
  EXPECT_EQ(stack().size(), 3u);
  EXPECT_EQ(first->superview(), host.get());
  EXPECT_EQ(host->loginView(), login);
}

TEST_F(WindowsTest, OpenedWindowSlidesInWhenItsPageHasLoaded) {
  auto login = openPage("login");
  send(*login, "kelo://openSDKWindow?name=x&url=default%2Fdefault.login.index.html");
  auto window = std::dynamic_pointer_cast<KeloWebView>(host->topmostWindow());
  ASSERT_NE(window, login);
  runUntilIdle();
  // The window is on the stack at once, but its slide waits for the page's load to finish.
  EXPECT_TRUE(window->layer().animations().empty());
  hl::finishLoad(*window);
  ASSERT_EQ(window->layer().animations().size(), 1u);
  EXPECT_EQ(window->layer().animations()[0]->valueForKey("animIn"), "animationIn");
}

TEST_F(WindowsTest, PagePathComesFromTheResourceSpecifierDecodedTwice) {
  auto login = openPage("login");
  struct Case {
    const char* query;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"name=a&url=https%3A%2F%2Fa%2Fb.html", documents + "/a/b.html"},
      {"name=a&url=default%2Fa%2541.html", documents + "/default/aA.html"},
      {"name=a&url=default%2Fb%2520c.html", documents + "/default/b c.html"},
      {"url=%2F%2Fdefault%2F%2Fmissing.html", documents + "/default/missing.html"},  // no file needed
  };
  for (const auto& c : cases) {
    send(*login, std::string("kelo://openSDKWindow?") + c.query);
    auto window = std::dynamic_pointer_cast<KeloWebView>(host->topmostWindow());
    ASSERT_NE(window, login) << c.query;
    ASSERT_EQ(hl::loads(*window).size(), 1u) << c.query;
    auto url = platform::URL::parse(hl::loads(*window)[0].url);
    ASSERT_TRUE(url.has_value()) << c.query;
    EXPECT_EQ(url->filePath(), c.file) << c.query;
    // Brings login back to the top, so the next case's check for a new window means something.
    window->removeFromSuperview();
  }
  EXPECT_TRUE(transport().connections().empty());  // a missing page downloads nothing
}

TEST_F(WindowsTest, BadUrlOpensNothing) {
  auto login = openPage("login");
  // Every query asks for the name register, so a window made before its URL was checked would show
  // up as a changed registerView.
  auto reg = openPage("register");
  // The values are an empty and a missing url, two that cannot be decoded, and paths with ".." in
  // several spellings. Two passes turn %252e into a dot, but %25252e, which needs a third, is
  // refused as well. The last one leads only to Documents itself and is refused too.
  for (const char* query : {"name=register&url=", "name=register", "name=register&url=%E4", "name=register&url=%zz",
                            "name=register&url=default%2F..%2F..%2Fsecret",
                            "name=register&url=x%2F%252e%252e%2F%252e%252e%2Fsecret",
                            "name=register&url=x%2F%252E%252E%2F%252e%252E%2Fsecret",
                            // "\" separates components for the engine as "/" does.
                            "name=register&url=cache://default/..\\..\\..\\outside\\evil.html",
                            "name=register&url=cache%3A%2F%2Fdefault%2F..%5C..%5Coutside%5Cevil.html",
                            "name=register&url=cache://default/..%255C..%255Coutside%255Cevil.html",
                            "name=register&url=cache://default/%25252e%25252e/%25252e%25252e/evil.html",
                            "name=register&url=default%2F..%5C"}) {
    send(*login, std::string("kelo://openSDKWindow?") + query);
    EXPECT_EQ(host->topmostWindow(), reg) << query;
    EXPECT_EQ(host->registerView(), reg) << query;
  }
  EXPECT_EQ(stack().size(), 2u);
}

// ---- Page events ----

class Recorder : public KeloSdkDelegate {
 public:
  // Overrides just this one callback, so it stands for a game that leaves the others out; the
  // recorder below adds them.
  void loginCallback(const KeloNotification& n) override { events.push_back("login"), notes.push_back(n); }
  std::vector<std::string> events;
  std::vector<KeloNotification> notes;
};

class FullRecorder : public Recorder {
 public:
  void closeLoginViewCallback() override { events.push_back("closeLogin"); }
  void closePayViewCallback() override { events.push_back("closePay"); }
  void closeUserCenterCallback() override { events.push_back("closeUserCenter"); }
};

TEST_F(WindowsTest, EventsReachTheDelegateWhenItImplementsThem) {
  auto page = openPage("login");
  struct Case {
    const char* query;
    std::vector<std::string> full, loginOnly;
  };
  // The second list is what a delegate with only the login callback hears: the cancel events pass
  // it by without any effect. Unknown keys and a query without a key reach neither delegate.
  const std::vector<Case> cases = {
      {"key=logincancel", {"closeLogin"}, {}},
      {"key=epaycancel", {"closePay"}, {}},
      {"key=centercancel", {"closeUserCenter"}, {}},
      {"key=login&value=%7B%7D", {"login"}, {"login"}},
      {"key=other", {}, {}},
      {"value=1", {}, {}},
      {"key=logincancel%zz", {}, {}},  // not decodable: no dictionary
  };
  for (const auto& c : cases) {
    // A new recorder for each query keeps events of earlier cases out of the comparison.
    auto full = std::make_shared<FullRecorder>();
    KeloSDKCore::getInstance().setDelegate(full);
    send(*page, std::string("kelo://callback?") + c.query);
    EXPECT_EQ(full->events, c.full) << c.query;
    auto loginOnly = std::make_shared<Recorder>();
    KeloSDKCore::getInstance().setDelegate(loginOnly);
    send(*page, std::string("kelo://callback?") + c.query);
    EXPECT_EQ(loginOnly->events, c.loginOnly) << c.query;
  }
  // With no delegate set, the same login event has no receiver, and the window must be left as it
  // was.
  KeloSDKCore::getInstance().setDelegate(nullptr);
  send(*page, "kelo://callback?key=login&value=%7B%7D");  // no delegate: nothing
  EXPECT_EQ(host->topmostWindow(), page);  // the command closes nothing
  EXPECT_FALSE(page->isHidden());
}

TEST_F(WindowsTest, LoginValueIsParsedAfterTheWholeQueryIsDecoded) {
  auto page = openPage("login");
  auto recorder = std::make_shared<Recorder>();
  KeloSDKCore::getInstance().setDelegate(recorder);
  struct Case {
    const char* query;
    std::optional<nlohmann::json> object;
  };
  // Decoding comes before splitting, so an escaped "=" or "&" inside the JSON acts as a separator.
  // {"a":"x=y"} gives the pair a second "=" and it is dropped, and {"a":"x&y"} is cut at the "&"
  // and no longer parses.
  const std::vector<Case> cases = {
      {"key=login&value=%7B%22username%22%3A%22%E5%BC%A0%22%2C%22access_token%22%3A%22t0k%22%7D",
       nlohmann::json{{"username", "张"}, {"access_token", "t0k"}}},
      {"key=login&value={\"n\":[1,2]}", nlohmann::json{{"n", {1, 2}}}},
      {"key=login&value=%7B%22a%22%3A%22x%3Dy%22%7D", std::nullopt},  // "=" in the JSON: the pair is dropped
      {"key=login&value=%7B%22a%22%3A%22x%26y%22%7D", std::nullopt},  // "&" splits the JSON
      {"key=login&value=not-json", std::nullopt},
      {"key=login", std::nullopt},
  };
  for (const auto& c : cases) {
    recorder->notes.clear();
    send(*page, std::string("kelo://callback?") + c.query);
    // The login event arrives even when the value is missing or unusable; only its object is then
    // absent.
    ASSERT_EQ(recorder->notes.size(), 1u) << c.query;
    EXPECT_EQ(recorder->notes[0].name, "userInfo");
    std::optional<nlohmann::json> object;
    // Compared as parsed JSON, so key order and spacing in the forwarded text do not matter.
    if (recorder->notes[0].objectJson) object = nlohmann::json::parse(*recorder->notes[0].objectJson);
    EXPECT_EQ(object, c.object) << c.query;
  }
}

// ---- Installed pages ----

TEST_F(WindowsTest, RemoveCacheDeletesOnlyNamesInsideDocuments) {
  auto page = openPage("login");
  std::string outside = writePage(fs::path(documents).parent_path().string() + "/keep/file.txt");
  writePage(documents + "/tmp5/order.html");
  // The installer's own files: the version record keeps older packages out.
  const std::vector<std::string> installerFiles = {documents + "/.kelo-versions", documents + "/.kelo-install/journal",
                                                   documents + "/.kelo-tmp-1"};
  for (const auto& file : installerFiles) writePage(file);
  // The same few files are named directly, through "./" and "..", with escapes, with a trailing
  // slash and through a subfolder. A comparison with the plain name alone would miss most of
  // these.
  for (const char* query : {"name=.kelo-versions", "name=./.kelo-versions", "name=default/../.kelo-versions",
                            "name=%2ekelo-versions", "name=.kelo-versions/", "name=tmp5/..%2F.kelo-versions",
                            "name=.kelo-install", "name=.kelo-install/journal", "name=.kelo-tmp-1"}) {
    send(*page, std::string("kelo://removeCache?") + query);
  }
  for (const auto& file : installerFiles) EXPECT_TRUE(fs::exists(file)) << file;
  // Empty and missing names, absolute paths, Documents itself, and ways out of it with slashes,
  // backslashes and one or two levels of escapes. Documents itself matters because an empty name
  // joined to it would delete everything installed.
  for (const char* query : {"name=", "", "x=default", "name=%2Fdefault", "name=/tmp", "name=..", "name=../keep",
                            "name=default/../..", "name=.", "name=./", "name=missing", "name=default\\..\\..\\keep",
                            "name=..\\keep", "name=default/%2e%2e/%2e%2e/keep", "name=default%2F..%5C..%5Ckeep",
                            "name=%252e%252e/keep"}) {
    send(*page, std::string("kelo://removeCache?") + query);
  }
  EXPECT_TRUE(fs::exists(loginFile));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(documents + "/tmp5/order.html"));

  // After the refusals the same command has to work for a file and for a whole folder, or the
  // checks above would also pass if it did nothing.
  send(*page, "kelo://removeCache?name=tmp5/order.html");
  EXPECT_FALSE(fs::exists(documents + "/tmp5/order.html"));
  send(*page, "kelo://removeCache?name=default");
  EXPECT_FALSE(fs::exists(documents + "/default"));
  // Taking the last file out of tmp5 does not take the folder, and removing default leaves its
  // neighbours alone.
  EXPECT_TRUE(fs::exists(documents + "/tmp5"));
  EXPECT_TRUE(fs::exists(outside));
}

// A page's "removeCache" and the SDK's own deleteFile go through one guard:
// each name below is tried with both, on a fresh tree where "linked" and
// "real/link" are symbolic links to a folder outside Documents.
TEST_F(WindowsTest, RemoveCacheAndDeleteFileRefuseTheSameNames) {
  auto page = openPage("login");
  const fs::path docs = documents;
  const fs::path outside = docs.parent_path() / "outside";
  auto plantTree = [&] {
    // remove_all deletes a link and not what it points to. The old links must go first, because
    // creating a link over an existing name fails.
    for (const char* entry : {"linked", "real", "pages"}) fs::remove_all(docs / entry);
    writePage((outside / "keep.txt").string());
    writePage((docs / "pages/a.html").string());
    writePage((docs / "real/b.html").string());
    fs::create_directory_symlink(outside, docs / "linked");
    fs::create_directory_symlink(outside, docs / "real/link");
  };
  // Every entry below Documents and outside, links not followed.
  auto tree = [&] {
    std::vector<std::string> entries;
    // recursive_directory_iterator does not enter linked folders unless told to, so the contents
    // of outside are listed once, under their own path. Its order is unspecified, hence the sort.
    for (const fs::path& root : {docs, outside})
      for (const auto& entry : fs::recursive_directory_iterator(root))
        entries.push_back(entry.path().lexically_relative(docs.parent_path()).string());
    std::sort(entries.begin(), entries.end());
    return entries;
  };
  struct Case {
    const char* name;
    std::vector<std::string> removed;  // below Documents; nothing: refused or missing
  };
  // A link may be deleted as the last component of a name, but a name may not pass through one. So
  // "real/link" goes and "real/link/keep.txt" does not. Removing "real" takes the link inside it
  // and leaves keep.txt in the outside folder.
  const std::vector<Case> cases = {
      // Through a link that already lies in Documents.
      {"linked/keep.txt", {}},
      {"linked\\keep.txt", {}},
      {"linked/./keep.txt", {}},
      {"./linked/keep.txt", {}},
      {"real/link/keep.txt", {}},
      {"real\\link\\keep.txt", {}},
      {"pages/../linked/keep.txt", {}},
      // Out of Documents, or Documents itself.
      {"", {}},
      {".", {}},
      {"./", {}},
      {"..", {}},
      {"../outside", {}},
      {"/etc", {}},
      {"\\etc", {}},
      {"pages/../..", {}},
      {"pages\\..\\..\\outside", {}},
      {"%2e%2e/outside", {}},
      {"pages%2F..%5C..%5Coutside", {}},
      {"%252e%252e/outside", {}},
      {"pages%00", {}},
      {"missing", {}},
      // What may go: a link itself (its target stays), files and folders.
      {"linked", {"linked"}},
      {"real/link", {"real/link"}},
      {"pages/a.html", {"pages/a.html"}},
      {"pages\\a.html", {"pages/a.html"}},
      {"./pages/", {"pages", "pages/a.html"}},
      {"real", {"real", "real/b.html", "real/link"}},
  };
  const std::string docsName = docs.filename().string();
  for (const Case& c : cases) {
    for (const char* remover : {"removeCache", "deleteFile"}) {
      SCOPED_TRACE(std::string(remover) + " of \"" + c.name + "\"");
      // Planted again for each remover, since the one before may have deleted part of the tree.
      plantTree();
      std::vector<std::string> expected;
      for (const std::string& entry : tree()) {
        bool goes = false;
        // Tree entries start with the name of the Documents folder, so that name is put before
        // "pages/a.html" to compare them. Everything not listed as removed must still be there
        // afterwards.
        for (const std::string& removed : c.removed) goes |= entry == (fs::path(docsName) / removed).string();
        if (!goes) expected.push_back(entry);
      }
      // deleteFile reports whether it removed something and is checked on that too; the page
      // command returns nothing here, so the tree is its only evidence.
      if (std::string(remover) == "removeCache")
        send(*page, std::string("kelo://removeCache?name=") + c.name);
      else
        EXPECT_EQ(KeloSDKView::deleteFile(c.name), !c.removed.empty());
      EXPECT_EQ(tree(), expected);
    }
  }
  EXPECT_TRUE(fs::exists(loginFile));
}

TEST_F(WindowsTest, HelpersFindWindowsAndOpenDownloads) {
  auto login = openPage("login");
  auto reg = openPage("register");
  EXPECT_EQ(login->getUIViewByTag(2), reg);
  EXPECT_EQ(login->getUIViewByTag(1), login);
  // No window with tag 3 is on this stack, so the lookup gives null; the string lookup for "pay"
  // does the same.
  EXPECT_EQ(login->getUIViewByTag(3), nullptr);
  EXPECT_EQ(login->getUIViewByStringTag("register"), reg);
  EXPECT_EQ(login->getUIViewByStringTag("login"), login);
  EXPECT_EQ(login->getUIViewByStringTag("pay"), nullptr);

  // Only the value of downurl is opened, cut at the "&". The second query has no such key and must
  // open nothing, which leaves a single entry in the list.
  login->parseDownFile("downurl=https://example.com/app.ipa&x=1");
  login->parseDownFile("x=1");
  EXPECT_EQ(backend().openedURLs(), std::vector<std::string>{"https://example.com/app.ipa"});
}

}  // namespace
}  // namespace kelo
