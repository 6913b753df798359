// The app's data folder: its name, and the one move from the folder an
// earlier start used, which never loses or overwrites data.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/app_environment.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace kelo {
namespace {

// An identifier becomes a path component, so the table refuses "." and "..", slashes, spaces,
// control characters, non-ASCII letters and anything over 255 characters. The executable name is
// the fallback under looser rules, since "My Game" passes, and "app" is the last resort when that
// name is empty or "..".
TEST(DataFolderName, PlainBundleIdentifiersNameTheFolderElseTheExecutable) {
  struct Case {
    std::string identifier, executable, expected;
  };
  const Case cases[] = {
      {"com.kelo.demo", "kelo-demo", "com.kelo.demo"},
      {"Game_2-beta.x", "game", "Game_2-beta.x"},
      {"", "kelo-demo", "kelo-demo"},
      {"", "My Game", "My Game"},  // any name an executable had before
      {"..", "game", "game"},
      {".", "game", "game"},
      {"../other", "game", "game"},
      {"com/kelo", "game", "game"},
      {"com.kelo demo", "game", "game"},
      {"com.kelo\n", "game", "game"},
      {std::string("com\0x", 5), "game", "game"},
      {"com.例子", "game", "game"},
      {std::string(256, 'a'), "game", "game"},
      {std::string(255, 'a'), "game", std::string(255, 'a')},
      {"", "", "app"},
      {"", "..", "app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier + " | " + c.executable);
    EXPECT_EQ(platform::dataFolderName(c.identifier, c.executable), c.expected);
  }
}

// Each case builds the folders on disk, calls once, and compares both the path returned and the
// contents of both folders, because a right path with lost data would still be a failure.
TEST(AdoptDataFolder, MovesThePreviousFolderOnceAndNeverOverwrites) {
  struct Case {
    const char* name;
    bool previousFolder;     // previous/ holds login.txt "old"
    bool previousIsFile;     // previous is a plain file instead
    bool wantedFolder;       // wanted/ holds login.txt "new"
    const char* wantedPath;  // below the temporary folder
    const char* expected;    // "previous" or "wanted"
    std::optional<std::string> wantedLogin, previousLogin;  // what each holds afterwards
  };
  const Case cases[] = {
      {"moved", true, false, false, "wanted", "wanted", "old", std::nullopt},
      {"both there: the wanted one stays", true, false, true, "wanted", "wanted", "new", "old"},
      {"nothing before", false, false, false, "wanted", "wanted", std::nullopt, std::nullopt},
      {"only the wanted one", false, false, true, "wanted", "wanted", "new", std::nullopt},
      {"previous is no folder", false, true, false, "wanted", "wanted", std::nullopt, std::nullopt},
      {"cannot move: previous stays in use", true, false, false, "missing/wanted", "previous", std::nullopt, "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own temporary folder, so leftovers of one cannot decide the outcome of
    // the next.
    test::TempFolder home("kelo-data-folder");
    const fs::path previous = home / "previous", wanted = home / c.wantedPath;
    if (c.previousFolder) test::writeFile(previous / "login.txt", "old");
    if (c.previousIsFile) test::writeFile(previous, "file");
    if (c.wantedFolder) test::writeFile(wanted / "login.txt", "new");

    std::string used = platform::adoptDataFolder(previous.string(), wanted.string());
    // The return value is the folder the app must use from now on. For "missing/wanted" the parent
    // does not exist, the move fails, and the previous folder is returned so its data stays
    // reachable.
    EXPECT_EQ(used, (std::string(c.expected) == "wanted" ? wanted : previous).string());
    // Returns nothing when there is no login.txt, which keeps a missing file apart from an empty
    // one. It also covers the case where previous is a plain file, since no path can exist below
    // it.
    auto login = [](const fs::path& folder) -> std::optional<std::string> {
      if (!fs::is_regular_file(folder / "login.txt")) return std::nullopt;
      return test::readFile(folder / "login.txt");
    };
    EXPECT_EQ(login(wanted), c.wantedLogin);
    EXPECT_EQ(login(previous), c.previousLogin);
    if (c.previousIsFile) {
      // A plain file in the place of the folder must be left as it was, neither moved nor deleted.
      EXPECT_EQ(test::readFile(previous), "file");
    }
    // Asked again (the next start), nothing moves.
    EXPECT_EQ(platform::adoptDataFolder(previous.string(), wanted.string()), used);
    EXPECT_EQ(login(wanted), c.wantedLogin);
  }
  // Both arguments may name the same folder. It stands outside the table because the table's two
  // paths always differ; the folder must come back with its data intact.
  test::TempFolder home("kelo-data-folder");
  test::writeFile(home / "same/login.txt", "old");
  EXPECT_EQ(platform::adoptDataFolder((home / "same").string(), (home / "same").string()), (home / "same").string());
  EXPECT_EQ(test::readFile(home / "same/login.txt"), "old");
}

}  // namespace
}  // namespace kelo
