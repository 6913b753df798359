// Hostile archives against the install limits and the checks of what an entry
// really holds: each is refused and Documents stays exactly as it was.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "sdk/install/PackageInstaller.h"
#include "tests/unit/install_archive_util.h"

using namespace install_test;
using kelo::InstallOptions;
using kelo::InstallReport;
using kelo::PackageInstaller;

namespace {

// Builds archives that break one install rule each and feeds them to PackageInstaller::install
// over a Documents folder that already holds pages. A row of the table supplies the archive's
// bytes, optional changes to the limits and a piece of the error expected. Rows make their zip
// through zipOf, and those that need a false directory then alter its bytes through ZipBytes,
// directly or by way of withField. The parameterized test compares the tree before and after the
// refusal. The last test sits exactly on two limits, then goes past each by one.
std::string randomBytes(std::size_t size) {
  std::mt19937 rng(7);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// Every row carries the length so far, so rows differ and the text packs far less tightly than one
// repeated byte: the first row says 0 and is 25 bytes long, so the second says 25.
std::string pageText(std::size_t size) {
  std::string out;
  while (out.size() < size) out += "<div class=\"row\">" + std::to_string(out.size()) + "</div>\n";
  // The loop can overshoot by part of a row. The cut makes the size exact, which the cases that
  // expect 10000 bytes in the error rely on.
  out.resize(size);
  return out;
}

struct HostileCase {
  const char* name;
  std::function<std::string(const fs::path& scratch)> archive;
  std::function<void(InstallOptions&)> limits;  // the defaults unless set
  const char* refusedFor;                       // part of the error
};

std::string zipOf(const fs::path& scratch, const std::vector<Entry>& entries) {
  return zipBytes(entries, (scratch / "build.zip").string());
}

// A good page before and after the hostile entry: neither may land.
std::vector<Entry> around(Entry hostile) {
  return {{"default/a.html", "new a"}, std::move(hostile), {"default/z.html", "new z"}};
}

std::string withField(const fs::path& scratch, Entry entry, ZipBytes::Field field,
                      std::function<std::uint32_t(std::uint32_t)> change) {
  // Copied first, because the entry is moved into the archive and its name is still needed to find
  // the field.
  const std::string name = entry.name;
  ZipBytes zip(zipOf(scratch, around(std::move(entry))));
  zip.setField(name, field, change(zip.field(name, field)));
  return zip.bytes();
}

const HostileCase kHostileCases[] = {
    {"RatioBomb",
     [](const fs::path& s) { return zipOf(s, around({"default/zeros.bin", std::string(8 << 20, '\0')})); },
     nullptr, "compression ratio over 100"},
    {"DeflateBombPastTheByteLimit",
     [](const fs::path& s) {
       // Three pages of 1 MiB: the first two add up to exactly the 2097152 bytes allowed, so it is
       // the third that goes over.
       std::vector<Entry> entries;
       for (int i = 0; i < 3; ++i) entries.push_back({"default/big" + std::to_string(i), pageText(1 << 20)});
       return zipOf(s, entries);
     },
     [](InstallOptions& o) { o.limits.maxBytes = 2 << 20; }, "more than 2097152 bytes"},
    {"FiveHundredNamesForOneStream",  // 35 KB that would unpack to 2 GB
     [](const fs::path& s) {
       ZipBytes zip(zipOf(s, {{"default/p100", std::string(4 << 20, 'A')}}));
       std::vector<std::string> names;
       // 101 to 599 gives 499 names, 500 with p100, and 500 times 4 MiB is the 2 GB. Three digits
       // throughout keep the names equally long.
       for (int i = 101; i < 600; ++i) names.push_back("default/p" + std::to_string(i));
       zip.alias("default/p100", names);
       return zip.bytes();
     },
     nullptr, "default/p100: compression ratio"},
    {"OverlappingEntriesUnderEveryLimit",
     [](const fs::path& s) {
       // Random bytes do not compress and four names are few, so neither the ratio nor the count
       // can refuse this archive before the overlap check does.
       ZipBytes zip(zipOf(s, {{"default/a.html", "new a"}, {"default/r.bin", randomBytes(64 << 10), {}, 0100644, true}}));
       // Names of the same length pass minizip's comparison with the local header.
       zip.alias("default/r.bin", {"default/s.bin", "default/t.bin", "default/u.bin"});
       return zip.bytes();
     },
     nullptr, "overlaps the data of default/r.bin"},
    {"TooManyEntries",
     [](const fs::path& s) {
       std::vector<Entry> entries(20001);
       for (std::size_t i = 0; i < entries.size(); ++i) entries[i].name = "default/e" + std::to_string(i);
       return zipOf(s, entries);
     },
     nullptr, "more than 20000 entries"},
    {"SizeDeclaredSmallerThanTheData",
     [](const fs::path& s) {
       return withField(s, {"default/m.html", pageText(10000)}, ZipBytes::Size, [](std::uint32_t) { return 100; });
     },
     nullptr, "unpacks to more than the declared 100 bytes"},
    {"SizeDeclaredLargerThanTheData",
     [](const fs::path& s) {
       return withField(s, {"default/m.html", pageText(10000)}, ZipBytes::Size, [](std::uint32_t v) { return v * 2; });
     },
     nullptr, "unpacks to 10000 bytes, not the declared 20000"},
    {"StoredEntryWhoseSizesDisagree",
     [](const fs::path& s) {
       // Data stored without compression has equal packed and unpacked sizes; here 10001 is
       // declared against 10000 packed.
       return withField(s, {"default/m.html", pageText(10000), {}, 0100644, true}, ZipBytes::Size,
                        [](std::uint32_t v) { return v + 1; });
     },
     nullptr, "stored entry whose sizes disagree"},
    {"PackedSizeCutShort",
     [](const fs::path& s) {
       // The random part keeps the packed data above 10000 bytes, so half of it ends well inside
       // the stream. Only the entry's name is expected, which leaves the wording of the failure
       // open.
       return withField(s, {"default/m.html", randomBytes(10000) + pageText(10000)}, ZipBytes::PackedSize,
                        [](std::uint32_t v) { return v / 2; });
     },
     nullptr, "default/m.html: "},
    {"ChecksumThatLies",
     [](const fs::path& s) {
       // Flipping one bit is certain to change the checksum, while both sizes stay true.
       return withField(s, {"default/m.html", pageText(10000)}, ZipBytes::Crc, [](std::uint32_t v) { return v ^ 1; });
     },
     nullptr, "checksum mismatch"},
};

class HostileArchive : public ::testing::TestWithParam<HostileCase> {
 protected:
  // Archives are built beside this folder, not in it, so they never show up in the tree
  // comparison.
  fs::path docs() const { return scratch.path() / "Documents"; }
  ScratchDir scratch;
};

TEST_P(HostileArchive, IsRefusedWithNothingWritten) {
  writeFile(docs() / "default/a.html", "old a");
  writeFile(docs() / "default/keep.html", "keep");
  const auto before = treeContents(docs());
  const fs::path archive = scratch.path() / "hostile.zip";
  writeFile(archive, GetParam().archive(scratch.path()));
  InstallOptions options;
  // An empty std::function tests false; calling it would throw.
  if (GetParam().limits) GetParam().limits(options);

  InstallReport report = PackageInstaller::install(archive.string(), docs().string(), options);
  // The archive must open as a zip, or the refusal would say nothing about the rule under test.
  EXPECT_TRUE(report.archiveOpened);
  EXPECT_FALSE(report.installed());
  EXPECT_NE(report.error.find(GetParam().refusedFor), std::string::npos) << "error: " << report.error;
  EXPECT_EQ(report.writtenCount(), 0u);
  EXPECT_EQ(treeContents(docs()), before);  // no new file, no work folder, old pages byte for byte
}

// The row's name becomes the end of the test's name, so it must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Install, HostileArchive, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same archives pass once the limit they break is raised: the limits, not
// the archives' form, refused them.
TEST(InstallLimits, ArchivesAtTheLimitsInstall) {
  ScratchDir scratch;
  const fs::path docs = scratch.path() / "Documents";
  fs::create_directories(docs);
  const fs::path archive = scratch.path() / "pkg.zip";
  std::vector<Entry> entries;
  for (int i = 0; i < 10; ++i) entries.push_back({"default/e" + std::to_string(i), pageText(1000)});
  entries.push_back({"default/small-zeros.bin", std::string(1 << 20, '\0')});  // ratio past the cap, but small
  writeZip(archive.string(), entries);
  InstallOptions options;
  options.limits.maxEntries = entries.size();
  // Exactly what the entries unpack to: 10000 + 1048576 = 1058576 bytes.
  options.limits.maxBytes = 10 * 1000 + (1 << 20);
  InstallReport report = PackageInstaller::install(archive.string(), docs.string(), options);
  EXPECT_TRUE(report.installed()) << report.error;
  EXPECT_EQ(report.writtenCount(), entries.size());
  options.limits.maxEntries = entries.size() - 1;
  EXPECT_NE(PackageInstaller::install(archive.string(), docs.string(), options).error.find("entries"),
            std::string::npos);
  // Put back to 11, so that the byte limit, now one short, is the only one broken.
  options.limits.maxEntries = entries.size();
  options.limits.maxBytes -= 1;
  EXPECT_NE(PackageInstaller::install(archive.string(), docs.string(), options).error.find("bytes"),
            std::string::npos);
}

}  // namespace
