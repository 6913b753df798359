/*
 * Installs a package archive by staging its files in a work folder inside Documents and renaming
 * them into place. install checks the signature, takes the lock, lets recovery clear leftovers,
 * checks the version and plans the archive; runPlan then stages, writes the journal, flushes and
 * commits. From opening the work folder to the flush, a failure goes through abandon, which
 * discards that folder and leaves installed files alone; later problems are reported per entry.
 * writeFileAtomically is a separate path for a single file, with its own flush and rename.
 */
#include "sdk/install/PackageInstaller.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "sdk/install/ArchivePlan.h"
#include "sdk/install/ArchiveReader.h"
#include "sdk/install/InstallFiles.h"
#include "sdk/install/InstallJournal.h"
#include "sdk/install/InstallRecovery.h"
#include "sdk/install/PackageStaging.h"
#include "sdk/install/PackageTrust.h"
#include "sdk/install/PackageVersions.h"

namespace kelo {
namespace {

using install::Fd;

// Goes to the first entry; UNZ_END_OF_LIST_OF_FILE for an archive without any.
int firstEntry(unzFile zip) {
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) return UNZ_BADZIPFILE;
  // Answered here, because minizip reports an archive without entries as a bad one when asked for
  // its first file.
  if (global.number_entry == 0) return UNZ_END_OF_LIST_OF_FILE;
  return unzGoToFirstFile(zip);
}

// An open archive, closed when it goes.
struct Archive {
  explicit Archive(const std::string& path) : zip(install::openArchive(path)) {}
  ~Archive() {
    if (zip) unzClose(zip);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  bool readable() const {
    if (!zip) return false;
    const int first = firstEntry(zip);
    return first == UNZ_OK || first == UNZ_END_OF_LIST_OF_FILE;
  }
  unzFile zip;
};

void step(const InstallOptions& options) {
  if (options.afterStep) options.afterStep();
}

// Nothing was installed: no entry counts as written.
void failInstall(InstallReport& report, std::string error, std::size_t culprit = SIZE_MAX) {
  report.error = std::move(error);
  for (std::size_t i = 0; i < report.entries.size(); ++i) {
    auto& entry = report.entries[i];
    if (!entry.written()) continue;
    entry.outcome = InstallEntryReport::Outcome::Skipped;
    entry.reason = "not installed: the install failed";
  }
  if (culprit < report.entries.size()) {
    // An error may start with the entry's name, which the entry itself does not need. For "a.txt:
    // bad data" the name has 5 characters, the first 7 are compared, and the reason becomes "bad
    // data".
    const std::string& name = report.entries[culprit].name;
    const std::string& why = report.error;
    report.entries[culprit].reason = why.compare(0, name.size() + 2, name + ": ") == 0 ? why.substr(name.size() + 2) : why;
  }
}

install::Journal journalOf(const install::ArchivePlan& plan) {
  install::Journal journal;
  journal.directories = plan.directories;
  journal.files.reserve(plan.files.size());
  // Record i belongs to plan.files[i]; runPlan relies on the same index when it turns a commit
  // problem back into an entry.
  for (std::size_t i = 0; i < plan.files.size(); ++i)
    journal.files.push_back({install::stagedName(i), plan.files[i].size, plan.files[i].crc, plan.files[i].target});
  return journal;
}

// Writes the new version record into the work folder as one more staged file
// of the journal, so that it takes its place with the package's files.
Outcome stageVersions(int work, const std::string& text, install::Journal& journal) {
  // The number after the last package file, so the name is not taken by one; as the last record it
  // is also renamed after them.
  const std::string staged = install::stagedName(journal.files.size());
  Fd out(::openat(work, staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  int err = errno;
  // When writeAll fails, `out` is still valid and `err` holds the cause. When openat or close
  // fails, `out` is invalid, after close because of release, and errno holds it.
  if (!out.valid() || !install::writeAll(out.get(), text.data(), text.size(), err) || ::close(out.release()) != 0)
    return Outcome::failure("cannot write the version record: " + install::errnoText(out.valid() ? err : errno));
  const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text.data()),
                          static_cast<uInt>(text.size()));
  journal.files.push_back({staged, text.size(), static_cast<std::uint32_t>(crc), install::kVersionsName});
  return Outcome::ok();
}

// Stages, journals, flushes and commits a planned install. `versions` is the
// new version record when the install changes it.
void runPlan(const std::string& archivePath, int documents, const install::ArchivePlan& plan,
             const InstallOptions& options, const std::optional<std::string>& versions, InstallReport& report) {
  // Fails when the folder exists. The return does not go through abandon, which would remove a
  // folder this call did not make.
  if (::mkdirat(documents, install::kWorkFolder, 0700) != 0)
    return failInstall(report, "cannot create the work folder: " + install::errnoText(errno));
  Fd work(::openat(documents, install::kWorkFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  auto abandon = [&](std::string error, std::size_t culprit = SIZE_MAX) {
    work.reset();
    install::removeTree(documents, install::kWorkFolder);
    failInstall(report, std::move(error), culprit);
  };
  if (!work.valid()) return abandon("cannot open the work folder: " + install::errnoText(errno));
  step(options);

  install::StagingOutcome staged = install::stageFiles(archivePath, work.get(), plan, options);
  if (!staged.error.empty())
    return abandon(report.entries[staged.failedEntry].name + ": " + staged.error, staged.failedEntry);
  install::Journal journal = journalOf(plan);
  if (versions) {
    if (Outcome written = stageVersions(work.get(), *versions, journal); !written) return abandon(written.reason());
  }
  // Written only after everything it names is staged, because recovery takes a complete journal as
  // leave to finish the install.
  if (Outcome written = install::writeJournal(work.get(), journal); !written) return abandon(written.reason());
  step(options);
  // The one flush of the install: staged files and journal reach the disk
  // before any installed file is replaced.
  if (::syncfs(documents) != 0) return abandon("cannot flush Documents: " + install::errnoText(errno));
  step(options);

  std::vector<install::CommitProblem> problems;
  install::commitJournal(documents, work.get(), journal, problems, options.afterStep);
  // Past the flush the install counts as done: a file that could not be moved
  // (its place changed under the install) is reported as not written.
  for (const auto& problem : problems) {
    // Passes over folders (SIZE_MAX) and the version record, whose index is plan.files.size();
    // neither has an entry to mark.
    if (problem.file >= plan.files.size()) continue;
    auto& entry = report.entries[plan.files[problem.file].entry];
    entry.outcome = InstallEntryReport::Outcome::Skipped;
    entry.reason = problem.what;
  }
  ::unlinkat(work.get(), install::kJournalName, 0);
  step(options);
  work.reset();
  install::removeTree(documents, install::kWorkFolder);
  step(options);
}

}  // namespace

std::size_t InstallReport::writtenCount() const {
  std::size_t n = 0;
  for (const auto& e : entries) n += e.written() ? 1 : 0;
  return n;
}

bool PackageInstaller::isArchive(const std::string& archivePath) { return Archive(archivePath).readable(); }

InstallReport PackageInstaller::install(const std::string& archivePath, const std::string& documentsDir,
                                        const InstallOptions& options) {
  InstallReport report;
  // The package's signature is checked before anything, the work folder
  // included, is written.
  std::optional<std::uint64_t> version;
  Outcome trusted = PackageTrust::checkArchive(archivePath, options.packagePublicKey, &version, options.trust.get());
  if (!trusted) {
    report.refusal = report.error = trusted.reason();
    return report;
  }
  Fd documents(::open(documentsDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!documents.valid()) {
    report.error = "cannot open Documents: " + install::errnoText(errno);
    return report;
  }
  // Held until install returns. recoverPackageInstall would open Documents anew and wait for this
  // very lock, hence recoverLocked. Recovery comes before readVersions because finishing an
  // interrupted install may put a newer version record in place, and before runPlan because a
  // leftover work folder would make its mkdirat fail.
  install::DocumentsLock lock(documents.get());
  install::recoverLocked(documents.get());

  // Versions count only when signed: without a key nothing is kept or checked.
  std::optional<std::string> versions;
  if (!options.packagePublicKey.empty()) {
    const std::string package = std::filesystem::path(archivePath).stem().string();
    install::PackageVersions installed = install::readVersions(documents.get());
    if (Outcome newer = install::checkVersion(installed, package, version); !newer) {
      report.refusal = report.error = newer.reason();
      report.olderVersion = true;
      return report;
    }
    // The record only goes up: with 3 recorded, 4 is stored, while another 3 leaves `versions`
    // empty and the record untouched. The count test lets a first install with version 0 be
    // recorded too.
    if (version && (!installed.count(package) || installed[package] < *version)) {
      installed[package] = *version;
      versions = install::formatVersions(installed);
    }
  }

  install::ArchivePlan plan;
  {
    Archive archive(archivePath);
    if (!archive.readable()) {
      report.error = "not a zip archive";
      return report;
    }
    report.archiveOpened = true;
    plan = install::planArchive(archive.zip, documents.get(), options.limits);
  }
  // plan.entries is empty from here on; PlannedFile::entry and failedEntry now index
  // report.entries.
  report.entries = std::move(plan.entries);
  if (!plan.error.empty()) {
    failInstall(report, plan.error, plan.failedEntry);
    return report;
  }
  // A newer signed version is recorded even when the archive has nothing to write. With nothing at
  // all to do, no work folder is made.
  if (!plan.files.empty() || !plan.directories.empty() || versions)
    runPlan(archivePath, documents.get(), plan, options, versions, report);
  return report;
}

Outcome PackageInstaller::writeFileAtomically(const std::string& path, const std::string& data) {
  const std::size_t slash = path.rfind('/');
  // "a.zip" gives ".", "/a.zip" gives "/" and "/d/a.zip" gives "/d". A path ending in a slash has
  // an empty leaf and is refused.
  const std::string dirPath = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty()) return Outcome::failure("no file name");
  Fd dir(::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return Outcome::failure("cannot open " + dirPath + ": " + install::errnoText(errno));
  // Made in the target's own directory, because a rename cannot cross file systems. The name
  // carries the prefix that recovery looks for at the top of Documents.
  const std::string temp = install::temporaryName();
  Fd out(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out.valid()) return Outcome::failure("cannot create file: " + install::errnoText(errno));
  int err = 0;
  bool ok = install::writeAll(out.get(), data.data(), data.size(), err);
  // Flushed before the rename, so that the final name does not come to stand for data a crash
  // could still lose. Each step runs only if those before it succeeded, and `err` keeps the first
  // failure.
  if (ok && ::fsync(out.get()) != 0) ok = false, err = errno;
  if (ok && ::close(out.release()) != 0) ok = false, err = errno;
  if (ok && ::renameat(dir.get(), temp.c_str(), dir.get(), leaf.c_str()) != 0) ok = false, err = errno;
  if (ok) return Outcome::ok();
  out.reset();
  ::unlinkat(dir.get(), temp.c_str(), 0);
  return Outcome::failure("write failed: " + install::errnoText(err));
}

}  // namespace kelo
