// Package archives written by PackageWriter (served by the dev server and
// built by `kelo pack`), read back with minizip's reader.
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "server/PackageWriter.h"

#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Builds a small folder tree, has kelo::PackageWriter::writeZip pack it and opens the result with
// a separate reader, so names, content, dates and Unix modes are seen as another program would see
// them. The fixture puts the source folder src_ inside a temporary root_; archives, and files that
// must stay out of them, go into root_ beside it. readZip lists the entries in archive order, and
// the tests that pack successfully compare the whole list of names, so an extra, missing or
// reordered entry fails.
struct ReadEntry {
  std::string name, content;
  tm_unz date;
  unsigned long externalAttributes;
};

// An archive that cannot be opened gives an empty list, and an entry whose header cannot be read
// ends the walk, so callers notice either as missing names.
std::vector<ReadEntry> readZip(const std::string& path) {
  std::vector<ReadEntry> out;
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) return out;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    char name[512];
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    // The content is sized from the directory's uncompressed size, then filled in place below, so
    // NUL bytes in a file are kept.
    ReadEntry entry{name, std::string(info.uncompressed_size, '\0'), info.tmu_date,
                    static_cast<unsigned long>(info.external_fa)};
    unzOpenCurrentFile(zip);
    if (!entry.content.empty()) unzReadCurrentFile(zip, entry.content.data(), static_cast<unsigned>(entry.content.size()));
    unzCloseCurrentFile(zip);
    out.push_back(entry);
  }
  unzClose(zip);
  return out;
}

class PackageWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.str();
    src_ = root_ + "/tmp5";
    // css/img stays empty unless a test writes into it, which shows whether empty folders get an
    // entry too.
    fs::create_directories(src_ + "/css/img");
  }

  void write(const std::string& rel, const std::string& content, time_t mtime) {
    std::ofstream(src_ + "/" + rel, std::ios::binary) << content;
    // The date is set once the stream above is closed, since a later write would move the
    // modification time again.
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (src_ + "/" + rel).c_str(), times, 0), 0);
  }

  kelo::test::TempFolder folder_{"kelo-pack-test"};
  std::string root_, src_;
};

// Months count from 1 here and are shifted for std::tm: 2021 and 3 become tm_year 121 and tm_mon
// 2.
time_t localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // With -1 mktime works out whether daylight saving applies on that date; 0 could put summer
  // dates an hour off.
  t.tm_isdst = -1;
  return mktime(&t);
}

TEST_F(PackageWriterTest, EntriesSitUnderThePackageDirectoryWithFileDates) {
  write("order.html", "<p>订单</p>", localTime(2021, 3, 14, 15, 9, 26));
  // The length 6 keeps the NUL and the byte after it; without it the string would end after four
  // characters.
  write("css/img/logo.png", std::string("\x89PNG\0\x01", 6), localTime(2019, 12, 31, 23, 59, 58));
  std::string zip = root_ + "/out.zip";
  std::string error;
  ASSERT_TRUE(kelo::PackageWriter::writeZip(src_, "tmp5", zip, &error)) << error;

  auto entries = readZip(zip);
  std::vector<std::string> names;
  for (auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"tmp5/", "tmp5/css/", "tmp5/css/img/", "tmp5/css/img/logo.png",
                                             "tmp5/order.html"}));
  for (auto& e : entries) {
    bool dir = e.name.back() == '/';
    // The upper 16 bits of the external attributes hold the Unix mode, and S_IFMT leaves only the
    // file type in it.
    EXPECT_EQ((e.externalAttributes >> 16) & S_IFMT, dir ? unsigned(S_IFDIR) : unsigned(S_IFREG)) << e.name;
    if (dir) {
      EXPECT_TRUE(e.content.empty()) << e.name;
    }
  }
  EXPECT_EQ(entries[3].content, std::string("\x89PNG\0\x01", 6));
  EXPECT_EQ(entries[4].content, "<p>订单</p>");
  // Entry dates are the files' local modification times (month counted from 0; zip keeps even seconds).
  const tm_unz& d = entries[4].date;
  EXPECT_EQ((std::vector<unsigned>{d.tm_year, d.tm_mon, d.tm_mday, d.tm_hour, d.tm_min, d.tm_sec}),
            (std::vector<unsigned>{2021, 2, 14, 15, 9, 26}));
  const tm_unz& p = entries[3].date;
  EXPECT_EQ((std::vector<unsigned>{p.tm_year, p.tm_mon, p.tm_mday, p.tm_hour, p.tm_min, p.tm_sec}),
            (std::vector<unsigned>{2019, 11, 31, 23, 59, 58}));
}

TEST_F(PackageWriterTest, LinksAndSpecialFilesAreNotPacked) {
  write("page.html", "x", time(nullptr));
  std::ofstream(root_ + "/secret.txt") << "outside";
  fs::create_symlink(root_ + "/secret.txt", src_ + "/link.txt");
  // This link leads to the parent of the source folder: following it would bring in secret.txt and
  // the source folder again, below itself.
  fs::create_directory_symlink(root_, src_ + "/css/up");
  // Opening a FIFO to read blocks until a writer comes, so a packer that tried it would hang here.
  ASSERT_EQ(mkfifo((src_ + "/pipe").c_str(), 0600), 0);
  std::string zip = root_ + "/out.zip";
  std::string error;
  ASSERT_TRUE(kelo::PackageWriter::writeZip(src_, "tmp5", zip, &error)) << error;
  std::vector<std::string> names;
  for (auto& e : readZip(zip)) {
    names.push_back(e.name);
    EXPECT_EQ(e.content.find("outside"), std::string::npos) << e.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"tmp5/", "tmp5/css/", "tmp5/css/img/", "tmp5/page.html"}));
}

TEST_F(PackageWriterTest, RefusedInputsLeaveNoArchive) {
  write("page.html", "x", time(nullptr));
  std::ofstream(root_ + "/plain-file") << "x";
  struct Case {
    std::string source, name;
  };
  // Five bad names with a good folder, then a good name with a source that is missing and one that
  // is a plain file.
  const std::vector<Case> cases = {
      {src_, ""}, {src_, "../x"}, {src_, "a/b"}, {src_, "a b"}, {src_, std::string(65, 'n')},
      {root_ + "/missing", "tmp5"}, {root_ + "/plain-file", "tmp5"},
  };
  for (const auto& c : cases) {
    std::string zip = root_ + "/refused.zip";
    std::string error;
    EXPECT_FALSE(kelo::PackageWriter::writeZip(c.source, c.name, zip, &error)) << c.source << " " << c.name;
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(zip));
  }
  // Nothing but the inputs is left in the folder (no temporary files).
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(root_)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"plain-file", "tmp5"}));
}

}  // namespace
