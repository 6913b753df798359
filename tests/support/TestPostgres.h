#pragma once
// A database of its own for one test on the PostgreSQL server that the CTest
// fixture "postgres" started (tests/support/postgres-fixture), dropped at the end.
//
//   kelo::test::TestDatabase db;
//   if (!db.available()) GTEST_SKIP() << db.why();
//   options.databaseUrl = db.url();
#include <string>

namespace kelo::test {

class TestDatabase {
 public:
  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  bool available() const { return !url_.empty(); }
  const std::string& url() const { return url_; }
  // Runs SQL statements on the test's database; false, with *error set, on failure.
  bool exec(const std::string& sql, std::string* error) const;
  // Why there is no database (PostgreSQL not installed, fixture not run, ...).
  const std::string& why() const { return why_; }

  // Where the fixture writes the server's URL.
  static std::string urlFile();

 private:
  std::string adminUrl_, name_, url_, why_;
};

}  // namespace kelo::test
