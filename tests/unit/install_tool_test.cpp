// `kelo install` on archives made by other tools (Python's zipfile, Info-ZIP's
// zip): what it writes, what it skips and what it says about each entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/support/TestSettings.h"
#include "tests/unit/install_archive_util.h"

using namespace install_test;

namespace {

// Runs the built kelo program through the shell and checks its exit status, its report and the
// resulting Documents tree. Archives come from Python scripts, from the zip command, from the test
// helpers or from `kelo pack`, so the installer meets more than one writer's output. The fixture's
// install method keeps only standard output, for tests of the report by entry; tests of a refusal
// call run themselves and merge in the error stream. The later tests add a settings file, which
// brings in its own limits, the signature check and the version check.
const std::string kKelo = std::string(KELO_BINARY_DIR) + "/bin/kelo";

// The status stays -1 when the command could not be started or did not exit by itself, so it
// cannot be mistaken for an exit code.
struct ToolRun {
  int status = -1;
  std::string out;
};

// Collects standard output only, so a caller that wants the error stream adds 2>&1 to the command.
// The output is read to its end before pclose, so a long report cannot block the child on a full
// pipe.
ToolRun run(const std::string& command) {
  ToolRun r;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  int raw = ::pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// Single quotes keep spaces and other shell characters in a path as they are; the path itself must
// hold no single quote.
std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Runs a Python script that writes an archive with zipfile.
void python(const fs::path& scratch, const std::string& script) {
  // The script lies in the scratch folder, and scripts find that folder by cutting make.py off
  // their own path in sys.argv[0].
  const fs::path file = scratch / "make.py";
  writeFile(file, "import zipfile, sys\n" + script);
  ASSERT_EQ(run("python3 " + quote(file) + " 2>&1").status, 0);
}

// A newline ends a line rather than starting another, so "a\nb\n" gives two lines and no empty
// third. A last line without a newline is still returned.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

class InstallToolTest : public ::testing::Test {
 protected:
  // The tests start a separate program, which building the tests alone need not produce, so its
  // absence is reported here and not as a failed command in each test.
  void SetUp() override { ASSERT_TRUE(fs::exists(kKelo)) << "build the kelo tool first"; }
  fs::path docs() const { return scratch.path() / "Documents"; }
  ToolRun install(const fs::path& archive) {
    // The error stream is dropped, so the output holds the lines about entries and nothing else,
    // and can be compared whole.
    return run(kKelo + " install " + quote(archive) + " --documents " + quote(docs()) + " 2>/dev/null");
  }
  ScratchDir scratch;
};

TEST_F(InstallToolTest, HostileNamesFromZipfileAreReportedEntryByEntry) {
  const fs::path archive = scratch.path() / "hostile.zip";
  // An absolute path inside the scratch folder: if the entry were written after all, the check
  // below would see it and nothing else on the machine would be touched.
  const std::string absolute = (scratch.path() / "abs").string();
  // zipfile writes these names and attributes as given. create_system 3 marks the entry as made on
  // Unix, where the upper 16 bits of external_attr hold the file mode, and 0o120777 is the mode of
  // a symbolic link. The entry's data is then the link's target.
  python(scratch.path(), "z = zipfile.ZipFile(sys.argv[0].replace('make.py', 'hostile.zip'), 'w')\n"
                         "z.writestr('../x', 'up')\n"
                         "z.writestr('" + absolute + "', 'abs')\n"
                         "z.writestr('default\\\\a.html', 'backslash')\n"
                         "link = zipfile.ZipInfo('default/link')\n"
                         "link.create_system = 3\n"
                         "link.external_attr = 0o120777 << 16\n"
                         "z.writestr(link, '/etc/passwd')\n"
                         "z.writestr('default/b.html', 'b')\n"
                         "z.close()\n");
  ToolRun r = install(archive);
  // Skipped entries do not fail the install: the good ones are written and the status is 0.
  EXPECT_EQ(r.status, 0);
  // The report follows the archive's order and gives names as the archive spells them. The
  // backslash name is printed unchanged, though its file lands at default/a.html.
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{
                              "skipped ../x: parent-directory component",
                              "skipped " + absolute + ": absolute path",
                              "written default\\a.html (file)",
                              "skipped default/link: symbolic link entry",
                              "written default/b.html (file)",
                          }));
  EXPECT_EQ(readFile(docs() / "default/a.html"), "backslash");
  EXPECT_EQ(listTree(docs()), (std::vector<std::string>{"default", "default/a.html", "default/b.html"}));
  // Seen from Documents, ../x is this path.
  EXPECT_FALSE(fs::exists(scratch.path() / "x"));
  EXPECT_FALSE(fs::exists(absolute));
}

TEST_F(InstallToolTest, SymbolicLinksStoredByInfoZipAreNotFollowed) {
  const fs::path tree = scratch.path() / "tree";
  writeFile(tree / "tmp5/order.html", "order");
  fs::create_symlink("/etc", tree / "tmp5/etc");
  const fs::path archive = scratch.path() / "links.zip";
  // With -y zip stores the link itself; without it the files behind the link would be packed.
  // Changing into the tree first makes the names start at tmp5.
  ASSERT_EQ(run("cd " + quote(tree) + " && zip -qry " + quote(archive) + " tmp5").status, 0);
  ToolRun r = install(archive);
  EXPECT_EQ(r.status, 0);
  // Single lines are looked for, not the whole report, because zip -r also adds entries for
  // folders and its order follows the file system.
  EXPECT_NE(r.out.find("skipped tmp5/etc: symbolic link entry"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("written tmp5/order.html (file)"), std::string::npos) << r.out;
  // symlink_status looks at the link itself, where a plain exists would follow it to its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(docs() / "tmp5/etc")));
}

TEST_F(InstallToolTest, ABodyThatIsNotAZipInstallsNothing) {
  writeFile(docs() / "default/a.html", "installed");
  const fs::path body = scratch.path() / "error.zip";
  // What a download can leave under a .zip name when the server answers with an error page.
  writeFile(body, "<html><body>500 Internal Server Error</body></html>");
  ToolRun r = install(body);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(listTree(docs()), (std::vector<std::string>{"default", "default/a.html"}));
  EXPECT_EQ(readFile(docs() / "default/a.html"), "installed");
}

TEST_F(InstallToolTest, UnpackingOverAnInstalledPackageReplacesSameNamesWithTheirDates) {
  const fs::path first = scratch.path() / "first.zip";
  const fs::path second = scratch.path() / "second.zip";
  // Zip dates count in steps of two seconds, so the seconds here are even and come back exactly.
  // The second archive leaves out keep.html, which must therefore survive with its old date.
  python(scratch.path(), "d = sys.argv[0].replace('make.py', '')\n"
                         "z = zipfile.ZipFile(d + 'first.zip', 'w')\n"
                         "z.writestr(zipfile.ZipInfo('default/a.html', (2019, 5, 6, 7, 8, 10)), 'a1')\n"
                         "z.writestr(zipfile.ZipInfo('default/keep.html', (2019, 5, 6, 7, 8, 10)), 'keep')\n"
                         "z.close()\n"
                         "z = zipfile.ZipFile(d + 'second.zip', 'w')\n"
                         "z.writestr(zipfile.ZipInfo('default/a.html', (2021, 11, 30, 22, 1, 2)), 'a2')\n"
                         "z.close()\n");
  ASSERT_EQ(install(first).status, 0);
  // A zip date carries no time zone, so it is compared as local time.
  EXPECT_EQ(mtimeOf(docs() / "default/keep.html"), (Date{2019, 5, 6, 7, 8, 10}.local()));
  ToolRun r = install(second);
  EXPECT_EQ(r.status, 0);
  // The whole output is compared: the page that the second archive does not hold must not be
  // mentioned.
  EXPECT_EQ(r.out, "written default/a.html (file)\n");
  EXPECT_EQ(readFile(docs() / "default/a.html"), "a2");
  EXPECT_EQ(mtimeOf(docs() / "default/a.html"), (Date{2021, 11, 30, 22, 1, 2}.local()));
  EXPECT_EQ(readFile(docs() / "default/keep.html"), "keep");
  EXPECT_EQ(mtimeOf(docs() / "default/keep.html"), (Date{2019, 5, 6, 7, 8, 10}.local()));
}

// A refused archive: exit 1, the reason on the error stream, nothing written.
// The limits come from the settings file when one is given.
TEST_F(InstallToolTest, ARefusedArchiveExitsOneAndWritesNothing) {
  writeFile(docs() / "default/a.html", "installed");
  const fs::path bomb = scratch.path() / "bomb.zip";
  // The page comes before the bomb, so an installer that wrote entries as it met them would
  // already have replaced it.
  writeZip(bomb.string(), {{"default/a.html", "new"}, {"default/zeros.bin", std::string(8 << 20, '\0')}});
  const fs::path three = scratch.path() / "three.zip";
  writeZip(three.string(), {{"default/a.html", "new"}, {"default/b.html", "b"}, {"default/c.html", "c"}});
  const fs::path settings = scratch.path() / "settings.json";
  kelo::test::TestSettings generated;
  // Starts from a complete settings document and changes a few keys, so that the entry limit is
  // what refuses the archive and not an incomplete file.
  nlohmann::json doc = nlohmann::json::parse(std::ifstream(generated.path()));
  doc["ca_file"] = *generated.settings().caFile;
  // One fewer than the three entries of three.zip. The same archive installs at the end of the
  // test, where no settings are given.
  doc["install_max_entries"] = 2;
  doc.erase("package_public_key");  // these archives are unsigned: the limits are what is looked at
  writeFile(settings, doc.dump());
  struct Case {
    fs::path archive;
    std::string extra, error;
  } cases[] = {
      {bomb, "", "default/zeros.bin: compression ratio over 100 (install_max_ratio); nothing installed"},
      {three, " --settings " + quote(settings), "more than 2 entries (install_max_entries); nothing installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    // The reason goes to the error stream, so it is merged into the output that is searched.
    ToolRun r = run(kKelo + " install " + quote(c.archive) + " --documents " + quote(docs()) + c.extra + " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
    EXPECT_EQ(listTree(docs()), (std::vector<std::string>{"default", "default/a.html"}));
    EXPECT_EQ(readFile(docs() / "default/a.html"), "installed");
  }
  EXPECT_EQ(install(three).status, 0);  // the default limits take it
}

// With settings holding a package key the tool checks as the SDK does: the
// signature (an unsigned or tampered package is refused), and the version
// against what was installed into DIR before.
TEST_F(InstallToolTest, WithItsSettingsATamperedOrOlderPackageIsRefused) {
  kelo::test::TestSettings generated;
  const std::string settings = " --settings " + quote(generated.path());
  // The number after the @ in the folder's name is the version that pack reports: default@2 is
  // packed as version 2.
  writeFile(scratch.path() / "default@1/a.html", "one");
  writeFile(scratch.path() / "default@2/a.html", "two");
  for (const char* version : {"1", "2"}) {
    // Both archives are called default.zip and are told apart by the folders v1 and v2.
    const fs::path out = scratch.path() / ("v" + std::string(version)) / "default.zip";
    fs::create_directories(out.parent_path());
    ToolRun r = run(kKelo + " pack " + quote(scratch.path() / ("default@" + std::string(version))) + " -o " +
                    quote(out) + settings + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("as version " + std::string(version)), std::string::npos) << r.out;
  }
  const fs::path tampered = scratch.path() / "t" / "default.zip";
  fs::create_directories(tampered.parent_path());
  fs::copy_file(scratch.path() / "v2/default.zip", tampered);
  // Mode 'a' adds an entry and leaves the signed ones as they were, so the extra file is the only
  // thing the signature does not cover.
  python(scratch.path(), "z = zipfile.ZipFile('" + tampered.string() + "', 'a')\n"
                         "z.writestr('default/evil.js', 'steal()')\n"
                         "z.close()\n");
  const fs::path unsignedArchive = scratch.path() / "u" / "default.zip";
  fs::create_directories(unsignedArchive.parent_path());
  writeZip(unsignedArchive.string(), {{"default/a.html", "unsigned"}});
  auto installWith = [&](const fs::path& archive) {
    return run(kKelo + " install " + quote(archive) + " --documents " + quote(docs()) + settings + " 2>&1");
  };

  // Version 2 goes in first, which is what makes version 1 the older one in the cases below.
  ToolRun first = installWith(scratch.path() / "v2/default.zip");
  EXPECT_EQ(first.status, 0) << first.out;
  // Nothing said contradicts the key in use.
  EXPECT_EQ(first.out.find("package_public_key"), std::string::npos) << first.out;
  EXPECT_EQ(first.out.find("not checked"), std::string::npos) << first.out;
  EXPECT_EQ(readFile(docs() / "default/a.html"), "two");
  // Taken after the good install: every refusal below must leave exactly this tree, so the order
  // of the cases does not matter.
  const auto installed = treeContents(docs());

  struct Case {
    fs::path archive;
    std::string why;
  } cases[] = {
      {tampered, "refused: entry \"default/evil.js\" is not covered by the package signature; nothing installed"},
      {unsignedArchive, "refused: the package is not signed; nothing installed"},
      {scratch.path() / "v1/default.zip",
       "refused: the package's version 1 is older than the installed version 2; nothing installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    ToolRun r = installWith(c.archive);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.why), std::string::npos) << r.out;
    EXPECT_EQ(treeContents(docs()), installed);
  }
  // Without settings nothing is checked, and the tool says so.
  ToolRun unchecked = run(kKelo + " install " + quote(scratch.path() / "v1/default.zip") + " --documents " +
                          quote(docs()) + " 2>&1");
  // The same version 1 that was refused above now replaces version 2, so without settings the
  // version is not compared either.
  EXPECT_EQ(unchecked.status, 0);
  EXPECT_NE(unchecked.out.find("no package_public_key in the settings; the package's signature is not checked"),
            std::string::npos)
      << unchecked.out;
  EXPECT_EQ(readFile(docs() / "default/a.html"), "one");
}

// A wrong command line exits with 2, a refused archive with 1. x.zip is never created, yet the
// second call still gives 2, because the documents folder is not named.
TEST_F(InstallToolTest, UsageErrors) {
  EXPECT_EQ(run(kKelo + " install 2>/dev/null").status, 2);
  EXPECT_EQ(run(kKelo + " install " + quote(scratch.path() / "x.zip") + " 2>/dev/null").status, 2);
  EXPECT_EQ(run(kKelo + " install --documents " + quote(docs()) + " 2>/dev/null").status, 2);
}

}  // namespace
