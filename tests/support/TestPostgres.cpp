/*
 * Gives a test its own PostgreSQL database, created and dropped through the server's admin URL.
 * The constructor does not throw when the URL file or the creation fails: it leaves url_ empty and
 * the reason in why_, and an empty url_ also tells the destructor that there is nothing to drop.
 */
#include "tests/support/TestPostgres.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

namespace kelo::test {

namespace {

// Opens a connection for this one call. Only PGRES_COMMAND_OK counts as success, so a statement
// that returns rows is reported as a failure.
bool execAdmin(const std::string& adminUrl, const std::string& sql, std::string* error) {
  PGconn* conn = PQconnectdb(adminUrl.c_str());
  bool ok = PQstatus(conn) == CONNECTION_OK;
  if (ok) {
    PGresult* r = PQexec(conn, sql.c_str());
    ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
  }
  // The message belongs to the connection and must be copied before PQfinish.
  if (!ok && error) *error = PQerrorMessage(conn);
  PQfinish(conn);
  return ok;
}

}  // namespace

bool TestDatabase::exec(const std::string& sql, std::string* error) const { return execAdmin(url_, sql, error); }

std::string TestDatabase::urlFile() { return std::string(KELO_BINARY_DIR) + "/tests/postgres.url"; }

TestDatabase::TestDatabase() {
  std::ifstream in(urlFile());
  if (!(in >> adminUrl_) || adminUrl_.empty()) {
    why_ = "no PostgreSQL server for the tests (" + urlFile() +
           " is missing: PostgreSQL is not installed, or the test ran outside ctest's \"postgres\" fixture)";
    return;
  }
  static std::atomic<int> counter{0};
  name_ = "kelo_t" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  std::string error;
  // A database left over by a killed run of the same process id goes first.
  execAdmin(adminUrl_, "DROP DATABASE IF EXISTS " + name_, nullptr);
  if (!execAdmin(adminUrl_, "CREATE DATABASE " + name_, &error)) {
    why_ = "cannot create a test database: " + error;
    return;
  }
  auto at = adminUrl_.find("/postgres?");
  // Skipping the nine characters of "/postgres" keeps the query: ".../postgres?host=x" becomes
  // ".../kelo_t42_0?host=x".
  url_ = adminUrl_.substr(0, at) + "/" + name_ + adminUrl_.substr(at + 9);
}

TestDatabase::~TestDatabase() {
  if (!url_.empty()) execAdmin(adminUrl_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)", nullptr);
}

}  // namespace kelo::test
