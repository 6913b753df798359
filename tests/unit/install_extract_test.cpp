// Unpacking template archives into Documents: names, links, dates, overwrites
// and failures that must leave installed files alone.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <random>

#include "sdk/install/PackageInstaller.h"
#include "tests/unit/install_archive_util.h"

using namespace install_test;
using kelo::InstallReport;
using kelo::PackageInstaller;

namespace {

// Packs entries into pkg.zip in a scratch directory, installs that archive into a Documents folder
// beside it, and compares the returned InstallReport with the files on disk. Because the archive
// and Documents are siblings, anything that escapes Documents shows up in a listing of the scratch
// directory. The tests pin down two kinds of failure: a bad name, a link or a blocked path skips
// only its own entry, while a damaged entry or a failed write fails the whole install and keeps
// the installed files.
class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(docs()); }
  fs::path docs() const { return scratch.path() / "Documents"; }
  fs::path archive() const { return scratch.path() / "pkg.zip"; }
  // Overwrites pkg.zip and installs it with default options. Tests that alter the archive's bytes,
  // limit the process or set options call writeZip and install themselves.
  InstallReport installEntries(const std::vector<Entry>& entries) {
    writeZip(archive().string(), entries);
    return PackageInstaller::install(archive().string(), docs().string());
  }
  const kelo::InstallEntryReport* entryNamed(const InstallReport& r, const std::string& name) {
    for (const auto& e : r.entries)
      if (e.name == name) return &e;
    return nullptr;
  }
  ScratchDir scratch;
};

struct NameCase {
  // The raw name as stored in the archive; nullptr stands for the absolute name, which is only
  // known at run time.
  const char* entryName;
  const char* writtenAs;  // path below Documents, or nullptr when the entry must be skipped
};

TEST_F(ExtractTest, EntryNamesLandBelowDocumentsOrAreSkipped) {
  // The process id keeps parallel test runs from seeing each other's file when the absolute path
  // is checked for existence.
  const std::string outside = "kelo-outside-" + std::to_string(::getpid());
  const std::string absolute = (fs::temp_directory_path() / outside).string();
  const std::string tooLong = "long/" + std::string(300, 'n') + ".html";  // past the file system's name limit
  // The table keeps a pointer into tooLong, so that string must stay alive and unchanged while the
  // cases are in use.
  const NameCase cases[] = {
      {"default/default.login.index.html", "default/default.login.index.html"},
      {"default\\a.html", "default/a.html"},
      {"deep/one/two/three.txt", "deep/one/two/three.txt"},
      {"default/./b.html", "default/b.html"},
      {"top.txt", "top.txt"},
      {"../x", nullptr},
      {"..\\y", nullptr},
      {"default/../../z", nullptr},
      {"default/..", nullptr},
      {tooLong.c_str(), nullptr},
      {nullptr, nullptr},  // placeholder for the absolute name below
  };
  std::vector<Entry> entries;
  for (const auto& c : cases) {
    Entry e;
    e.name = c.entryName ? c.entryName : absolute;
    // Each content repeats its own entry name, so a file written under another entry's path would
    // fail the comparison below.
    e.content = "content of " + e.name;
    entries.push_back(e);
  }
  InstallReport report = installEntries(entries);
  ASSERT_TRUE(report.archiveOpened);
  // The loop below indexes the report in step with the entries, so a differing count has to stop
  // the test here. Skipped entries still need a report row.
  ASSERT_EQ(report.entries.size(), entries.size());

  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    EXPECT_EQ(report.entries[i].name, entries[i].name);  // archive order, raw names
    if (cases[i].writtenAs) {
      EXPECT_TRUE(report.entries[i].written()) << report.entries[i].reason;
      EXPECT_EQ(readFile(docs() / cases[i].writtenAs), entries[i].content);
    } else {
      EXPECT_FALSE(report.entries[i].written());
      EXPECT_FALSE(report.entries[i].reason.empty());
    }
  }
  EXPECT_FALSE(fs::exists(absolute));
  EXPECT_FALSE(fs::exists(docs() / absolute));
  // Nothing appeared beside Documents.
  EXPECT_EQ(listTree(scratch.path()).size(), listTree(docs()).size() + 2);  // + Documents itself and pkg.zip
  // These are the places the climbing names would reach: default/../../z, for example, goes down
  // one folder and up two, ending beside Documents.
  EXPECT_FALSE(fs::exists(scratch.path() / "x"));
  EXPECT_FALSE(fs::exists(scratch.path() / "y"));
  EXPECT_FALSE(fs::exists(scratch.path() / "z"));
  // A skipped entry must not leave behind the parent folder that was needed only for it.
  EXPECT_FALSE(fs::exists(docs() / "long"));
}

TEST_F(ExtractTest, DirectoryEntriesCreateDirectories) {
  // A trailing separator marks a folder in either slash style, and the file entry then has to land
  // in the folder that the backslash entry named.
  InstallReport report = installEntries({{"tmp5/", ""}, {"tmp5\\img\\", ""}, {"tmp5/img/a.png", "png"}});
  ASSERT_EQ(report.entries.size(), 3u);
  for (const auto& e : report.entries) EXPECT_TRUE(e.written()) << e.name << ": " << e.reason;
  EXPECT_TRUE(fs::is_directory(docs() / "tmp5" / "img"));
  EXPECT_EQ(readFile(docs() / "tmp5/img/a.png"), "png");
}

TEST_F(ExtractTest, ContentLargerThanOneChunkIsCopiedWhole) {
  std::string big;
  // The pattern starts 0, 138, 25, 163 and repeats only every 251 bytes. Since 251 is an odd
  // prime, a lost or doubled block of a power-of-two size shifts the pattern and shows in the
  // comparison.
  for (int i = 0; i < 50000; ++i) big += static_cast<char>((i * 7919) % 251);
  // The same bytes go in once deflated and once stored, so both ways of reading an entry have to
  // cross chunk borders.
  installEntries({{"default/big.bin", big}, {"default/stored.bin", big, {}, 0100644, true}});
  EXPECT_EQ(readFile(docs() / "default/big.bin"), big);
  EXPECT_EQ(readFile(docs() / "default/stored.bin"), big);
}

// Entries on both sides of the unpacker's limits (inflated whole up to 512 KB
// of content whose packed data fits its 256 KB window, streamed otherwise),
// among runs of small entries whose data cross window edges, on one thread
// and on several: every file comes out byte for byte.
TEST_F(ExtractTest, EntriesOfEverySizeComeOutWholeOnOneThreadOrMany) {
  // The fixed seed gives the same archive content on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  auto noise = [&](std::size_t size) {
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(rng());
    return text;
  };
  // Repetitive text that deflates well, unlike the noise above. The loop may overshoot by part of
  // a word, so the result is cut to the exact size that the limit cases depend on.
  auto words = [&](std::size_t size) {
    std::string text;
    while (text.size() < size) text += "page " + std::to_string(rng() % 1000) + " ";
    return text.substr(0, size);
  };
  // at_limit.js has 524288 bytes and over_limit.js one more, which puts them on either side of the
  // content limit. The deflated noise is below that limit, but hardly shrinks from 300 KB and so
  // misses the window limit instead.
  std::vector<Entry> entries = {
      {"default/empty.txt", ""},
      {"default/one.txt", "x"},
      {"default/at_limit.js", words(512 * 1024)},
      {"default/over_limit.js", words(512 * 1024 + 1)},
      {"default/large.js", words(3 * 1024 * 1024)},
      {"default/noise_deflated.bin", noise(300 * 1024)},  // packed data larger than the window
      {"default/noise_stored.bin", noise(300 * 1024), {}, 0100644, true},
  };
  // Two entries in three are noise and every fifth is stored: 0 is stored text, 1 deflated noise,
  // 5 stored noise. The 100 noise entries alone take over 300,000 bytes, more than one 256 KB
  // window, and adding i to the size varies where entries end.
  for (int i = 0; i < 150; ++i)
    entries.push_back({"default/small/" + std::to_string(i) + ".bin", i % 3 ? noise(3000 + i) : words(9000 + i), {},
                       0100644, i % 5 == 0});
  writeZip(archive().string(), entries);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    // Without this reset the second pass could succeed on files left by the first.
    fs::remove_all(docs());
    fs::create_directories(docs());
    kelo::InstallOptions options;
    options.threads = threads;
    InstallReport report = PackageInstaller::install(archive().string(), docs().string(), options);
    ASSERT_TRUE(report.installed()) << report.error;
    for (const auto& e : entries) EXPECT_EQ(readFile(docs() / e.name), e.content) << e.name;
  }
}

// The entry's date is a local wall-clock time; minizip counts months from 0.
TEST_F(ExtractTest, FilesTakeTheEntryDateAsLocalTime) {
  // Chosen for the edges: January and December expose a month that is off by one, 29 February
  // needs a leap year, and dates in both winter and summer exercise daylight saving where the zone
  // has it. All seconds are even because the zip date format counts in steps of two.
  const Date dates[] = {
      {2021, 3, 4, 5, 6, 8}, {2019, 1, 31, 23, 59, 58}, {2022, 12, 1, 0, 0, 0}, {2024, 2, 29, 12, 30, 10},
      {2023, 7, 15, 8, 0, 2},
  };
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < std::size(dates); ++i)
    entries.push_back({"default/f" + std::to_string(i), "x", dates[i]});
  installEntries(entries);
  for (std::size_t i = 0; i < std::size(dates); ++i) {
    SCOPED_TRACE(i);
    std::time_t m = mtimeOf(docs() / entries[i].name);
    EXPECT_EQ(m, dates[i].local());
    // Breaking the time down separately catches a month or year mistake that the expected value
    // from local() might share.
    std::tm local{};
    localtime_r(&m, &local);
    EXPECT_EQ(local.tm_mon + 1, dates[i].month);
    EXPECT_EQ(local.tm_mday, dates[i].day);
    EXPECT_EQ(local.tm_year + 1900, dates[i].year);
  }
}

TEST_F(ExtractTest, UnpackingOverAnInstalledPackageReplacesSameNamesAndKeepsOthers) {
  writeFile(docs() / "default/a.html", "old a");
  writeFile(docs() / "default/keep.html", "keep");
  // Read before the install, so the check below can show that a file absent from the archive is
  // not even touched.
  const std::time_t keepTime = mtimeOf(docs() / "default/keep.html");
  const Date date{2018, 10, 9, 8, 7, 6};
  installEntries({{"default/a.html", "new a", date}, {"default/b.html", "b", date}});
  EXPECT_EQ(readFile(docs() / "default/a.html"), "new a");
  EXPECT_EQ(mtimeOf(docs() / "default/a.html"), date.local());
  EXPECT_EQ(readFile(docs() / "default/b.html"), "b");
  EXPECT_EQ(readFile(docs() / "default/keep.html"), "keep");
  EXPECT_EQ(mtimeOf(docs() / "default/keep.html"), keepTime);
  EXPECT_EQ(listTree(docs()), (std::vector<std::string>{"default", "default/a.html", "default/b.html",
                                                         "default/keep.html"}));  // no temporary files left
}

TEST_F(ExtractTest, SymbolicLinkEntriesAreRefused) {
  const fs::path target = scratch.path() / "secret";
  writeFile(target, "secret");
  // A zip archive stores a link as an entry with the link type in its Unix mode and the target
  // path as its content. If it were honoured, the second entry would be written by way of the link
  // to the secret file.
  InstallReport report = installEntries({
      {"default/link", target.string(), {}, S_IFLNK | 0777},
      {"default/link/inner.html", "through the link"},
      {"default/ok.html", "ok"},
  });
  ASSERT_EQ(report.entries.size(), 3u);
  EXPECT_FALSE(report.entries[0].written());
  EXPECT_EQ(report.entries[0].reason, "symbolic link entry");
  EXPECT_FALSE(fs::is_symlink(docs() / "default/link"));
  // Refusing the link costs only that entry; the ordinary file after it is still installed.
  EXPECT_TRUE(report.entries[2].written());
  EXPECT_EQ(readFile(target), "secret");
}

TEST_F(ExtractTest, NothingIsWrittenThroughAnExistingSymbolicLink) {
  const fs::path outsideDir = scratch.path() / "outside";
  const fs::path outsideFile = scratch.path() / "outside.txt";
  fs::create_directories(outsideDir);
  writeFile(outsideFile, "untouched");
  fs::create_directory_symlink(outsideDir, docs() / "default");  // a linked package folder
  fs::create_directories(docs() / "tmp5");
  fs::create_symlink(outsideFile, docs() / "tmp5/order.html");  // a linked file
  fs::create_directories(docs() / "other");
  fs::create_directory_symlink(outsideDir, docs() / "other/sub");  // a linked folder deeper down

  // Every entry here meets a link at a different point: as the parent folder, as the folder
  // itself, as the file to replace, as an ancestor of a folder still to be made, and as a nested
  // folder.
  InstallReport report = installEntries({
      {"default/a.html", "a"},
      {"default/", ""},
      {"tmp5/order.html", "order"},
      {"other/sub/deeper/x.html", "x"},
      {"other/sub/", ""},
  });
  ASSERT_EQ(report.entries.size(), 5u);
  for (const auto& e : report.entries) {
    EXPECT_FALSE(e.written()) << e.name;
    EXPECT_NE(e.reason.find("symbolic link"), std::string::npos) << e.name << ": " << e.reason;
  }
  // Stays empty only if no parent folder was created through a link either; "deeper" would
  // otherwise appear here.
  EXPECT_TRUE(fs::is_empty(outsideDir));
  EXPECT_EQ(readFile(outsideFile), "untouched");
  // The link itself must survive too: replacing it with a regular file would leave the outside
  // file intact but still change what is installed.
  EXPECT_TRUE(fs::is_symlink(docs() / "tmp5/order.html"));
}

TEST_F(ExtractTest, BodiesThatAreNotZipArchivesTouchNothing) {
  writeFile(docs() / "default/a.html", "installed");
  std::string valid = zipBytes({{"default/a.html", "replacement"}, {"default/b.html", "b"}},
                               (scratch.path() / "v.zip").string());
  // A zip's central directory sits at its end, so the halved archive has lost it although its
  // start is genuine. The last body shows that the opening signature alone is not enough.
  const std::string bodies[] = {
      "",
      "<html><body>500 Internal Server Error</body></html>",
      valid.substr(0, valid.size() / 2),  // connection closed in the middle
      std::string("PK\x03\x04", 4) + std::string(200, 'A'),
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body.size());
    writeFile(archive(), body);
    EXPECT_FALSE(PackageInstaller::isArchive(archive().string()));
    InstallReport report = PackageInstaller::install(archive().string(), docs().string());
    EXPECT_FALSE(report.archiveOpened);
    EXPECT_TRUE(report.entries.empty());
    EXPECT_EQ(readFile(docs() / "default/a.html"), "installed");
    EXPECT_EQ(listTree(docs()), (std::vector<std::string>{"default", "default/a.html"}));
  }
  EXPECT_FALSE(PackageInstaller::isArchive((scratch.path() / "missing.zip").string()));
}

TEST_F(ExtractTest, AnEmptyArchiveInstallsNothing) {
  InstallReport report = installEntries({});
  EXPECT_TRUE(report.entries.empty());
  EXPECT_TRUE(fs::is_empty(docs()));
}

// A damaged entry makes the archive no package: neither it nor the entries
// around it land, and the installed files stay as they were.
TEST_F(ExtractTest, ACorruptEntryFailsTheWholeInstallAndKeepsTheInstalledFiles) {
  writeFile(docs() / "default/a.html", "installed");
  const std::string marker = "CORRUPT-ME-CORRUPT-ME";
  // The marker entry is stored, not deflated, so its text appears verbatim in the archive and can
  // be found and altered.
  writeZip(archive().string(), {{"default/a.html", marker, {}, 0100644, true}, {"default/b.html", "b"}});
  std::string bytes = readFile(archive());
  auto pos = bytes.find(marker);
  ASSERT_NE(pos, std::string::npos);
  // Changing one byte in place keeps all sizes and offsets valid, so the archive still opens and
  // the damage is found only when the entry's content is checked.
  bytes[pos] = 'X';  // the stored bytes no longer match the entry's CRC
  writeFile(archive(), bytes);

  InstallReport report = PackageInstaller::install(archive().string(), docs().string());
  ASSERT_EQ(report.entries.size(), 2u);
  EXPECT_FALSE(report.installed());
  EXPECT_EQ(report.error, "default/a.html: checksum mismatch");
  EXPECT_FALSE(report.entries[0].written());
  EXPECT_EQ(report.entries[0].reason, "checksum mismatch");
  // This entry is intact, yet it is held back because its neighbour failed.
  EXPECT_FALSE(report.entries[1].written());
  EXPECT_EQ(readFile(docs() / "default/a.html"), "installed");
  EXPECT_EQ(listTree(docs()), (std::vector<std::string>{"default", "default/a.html"}));
}

// A disk that fills up during the install: the file size limit makes every
// write past it fail the way a full disk does. The whole install fails.
TEST_F(ExtractTest, AWriteFailureFailsTheWholeInstallAndKeepsTheInstalledFiles) {
  writeFile(docs() / "default/a.html", "installed");
  // Written before the limit is set, so only the installer's own writes run into it.
  writeZip(archive().string(), {{"default/small.html", "s"}, {"default/a.html", std::string(20000, 'n')}});
  // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write returns an error that the installer can report.
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit {};
  // At 8192 bytes the one-byte small.html fits, while the 20000 bytes of a.html do not, so the
  // failure comes after an entry that could be written.
  limit.rlim_cur = limit.rlim_max = 8192;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);

  InstallReport report = PackageInstaller::install(archive().string(), docs().string());
  ASSERT_EQ(report.entries.size(), 2u);
  EXPECT_FALSE(report.installed());
  // Zero although small.html fitted: entries that succeeded before the failure must not count as
  // written or remain in Documents.
  EXPECT_EQ(report.writtenCount(), 0u);
  EXPECT_NE(report.entries[1].reason.find("write failed"), std::string::npos) << report.entries[1].reason;
  EXPECT_NE(report.error.find("default/a.html: write failed"), std::string::npos) << report.error;
  EXPECT_EQ(readFile(docs() / "default/a.html"), "installed");
  EXPECT_EQ(listTree(docs()), (std::vector<std::string>{"default", "default/a.html"}));
}

TEST_F(ExtractTest, PathsBlockedByFilesOrDirectoriesAreSkipped) {
  writeFile(docs() / "default", "a file where a folder should be");
  fs::create_directories(docs() / "tmp5/order.html");  // a folder where a file should be
  // One entry needs a folder where a file stands, one needs a file where a folder stands, and the
  // third shares tmp5 with the blocked one to show that its siblings still install.
  InstallReport report = installEntries({{"default/a.html", "a"}, {"tmp5/order.html", "o"}, {"tmp5/ok.html", "ok"}});
  ASSERT_EQ(report.entries.size(), 3u);
  EXPECT_FALSE(report.entries[0].written());
  EXPECT_FALSE(report.entries[1].written());
  EXPECT_TRUE(report.entries[2].written());
  // Neither obstacle may be removed to make room for an entry.
  EXPECT_EQ(readFile(docs() / "default"), "a file where a folder should be");
  EXPECT_TRUE(fs::is_directory(docs() / "tmp5/order.html"));
}

// The first write creates the file and the second replaces it. The failing write must give a
// reason and, as the final listing shows, leave neither a temporary file nor any of the missing
// parent folders.
TEST(WriteFileAtomically, ReplacesWholeOrNotAtAll) {
  ScratchDir scratch;
  const fs::path path = scratch.path() / "default.zip";
  EXPECT_TRUE(PackageInstaller::writeFileAtomically(path.string(), "first"));
  EXPECT_TRUE(PackageInstaller::writeFileAtomically(path.string(), "second"));
  EXPECT_EQ(readFile(path), "second");
  kelo::Outcome written = PackageInstaller::writeFileAtomically((scratch.path() / "no/such/dir/x.zip").string(), "x");
  EXPECT_FALSE(written);
  EXPECT_FALSE(written.reason().empty());
  EXPECT_EQ(listTree(scratch.path()), std::vector<std::string>{"default.zip"});
}

}  // namespace
