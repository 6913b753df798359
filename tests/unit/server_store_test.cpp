// The server's stores: a transaction whose work throws keeps nothing, hands
// the exception to its caller, and leaves the store usable for everyone else.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "server/LogStore.h"
#include "server/ServerCrypto.h"
#include "server/Store.h"
#include "server/StoreSchema.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPostgres.h"

namespace {

// Checks stores on real databases, SQLite in a temporary folder and PostgreSQL in a test database,
// by opening kelo::Store and reading back what its statements wrote. The two parameterised
// fixtures get "sqlite" or "postgres" from the instantiations at the end, and SetUp turns that
// name into a database, skipping the test when PostgreSQL is not available. StoreTest begins with
// an opened store. The migration tests first build an old schema with plain SQL and open the store
// only afterwards, because opening is what has to upgrade it.
class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string url;
    if (GetParam() == "postgres") {
      database_ = std::make_unique<kelo::test::TestDatabase>();
      if (!database_->available()) GTEST_SKIP() << database_->why();
      url = database_->url();
    }
    std::string error;
    // For SQLite the url is still empty here, so the file path is what names the database.
    store_ = kelo::Store::open(url, folder_.str() + "/dev.sqlite", 4, &error);
    ASSERT_TRUE(store_) << error;
  }

  // Adds the order `id` inside a transaction of its own.
  bool addOrder(const std::string& id) {
    // Takes a session of its own, so several threads can call this at once. The id also fills the
    // last value, the game order, which gives each order a separate one. The work's bool reports
    // whether the insert succeeded.
    auto session = store_->session();
    return session->transaction([&](kelo::StoreSession& s) {
      return s.run(kelo::Statement::insertOrder, {id, std::string("alipay"), std::string("6.00"),
                                                  std::string("gems"), int64_t{1}, std::string("ann"), id})
                 .status == kelo::StoreResult::ok;
    });
  }

  // Looks up only the alipay channel, the one both inserts of StoreTest use. It is called while
  // the test still holds a session, so the store must serve a second one meanwhile.
  bool hasOrder(const std::string& id) {
    auto session = store_->session();
    return !session->run(kelo::Statement::selectOrder, {id, std::string("alipay")}).rows.empty();
  }

  // Members are destroyed in reverse order, so the store goes before the database and the folder
  // it uses.
  kelo::test::TempFolder folder_;
  std::unique_ptr<kelo::test::TestDatabase> database_;
  std::unique_ptr<kelo::Store> store_;
};

TEST_P(StoreTest, AWorkThatThrowsKeepsNothingAndTheStoreGoesOn) {
  auto session = store_->session();
  // The explicit bool is needed: a lambda that only throws would otherwise be deduced to return
  // void, unlike the work in addOrder.
  EXPECT_THROW(session->transaction([](kelo::StoreSession& s) -> bool {
    // The insert comes before the throw so that there is a write to undo.
    s.run(kelo::Statement::insertOrder,
          {std::string("thrown"), std::string("alipay"), std::string("6.00"), std::string("gems"), int64_t{1},
           std::string("ann"), std::string("thrown")});
    throw std::runtime_error("the work failed");
  }),
               std::runtime_error);
  EXPECT_FALSE(hasOrder("thrown"));
  // The same session and others still write, also several at once.
  EXPECT_TRUE(addOrder("after"));
  std::vector<std::thread> writers;
  // Captures i by value, since the loop changes it while the threads run.
  for (int i = 0; i < 8; ++i) writers.emplace_back([this, i] { EXPECT_TRUE(addOrder("w" + std::to_string(i))); });
  for (auto& w : writers) w.join();
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(hasOrder("w" + std::to_string(i))) << i;
  EXPECT_TRUE(hasOrder("after"));
}

// A PostgreSQL database made by an older server (one log table, no day
// partitions) is migrated: its records stay, and new ones follow them.
TEST(PostgresMigrationTest, AnExistingLogTableMovesIntoDayPartitions) {
  kelo::test::TestDatabase database;
  if (!database.available()) GTEST_SKIP() << database.why();
  // Records version 2 by hand and then runs just the first two steps, so the store finds a
  // database with the later steps still to do.
  std::string sql = "CREATE TABLE schema_version (version INTEGER NOT NULL); INSERT INTO schema_version VALUES (2);";
  for (size_t step = 0; step < 2; ++step) sql += std::string(kelo::postgresMigrations()[step]) + ";";
  sql += "INSERT INTO log_records (received, appid, record) VALUES (1000, 'old', '{\"key\":\"old\"}');";
  kelo::test::TempFolder folder;
  // The unnamed stream below is destroyed at its semicolon, which flushes and closes the script
  // before psql reads it.
  const std::string script = folder.str() + "/old.sql";
  { std::ofstream(script) << sql; }
  // Without ON_ERROR_STOP psql would carry on after a failed statement and could still exit with
  // 0.
  ASSERT_EQ(std::system(("psql -q -v ON_ERROR_STOP=1 -f " + script + " '" + database.url() + "' >/dev/null").c_str()), 0);

  std::string error;
  auto store = kelo::Store::open(database.url(), "", 2, &error);
  ASSERT_TRUE(store) << error;
  // Zeros in the retention must not expire the old log record, although it was received at 1000,
  // early in 1970: two rows are expected below.
  EXPECT_TRUE(store->maintain(kelo::Retention{time(nullptr), 0, 0, 0}).empty());
  {
    auto session = store->session();
    // The statement takes one value per log column; those left as std::monostate carry none.
    std::vector<kelo::StoreValue> row(kelo::kLogColumns, std::monostate{});
    row[0] = int64_t{time(nullptr)};
    row[13] = std::string("{\"key\":\"new\"}");
    ASSERT_EQ(session->run(kelo::Statement::insertLog, row).status, kelo::StoreResult::ok);
  }
  auto rows = kelo::readStoredLogs(*store);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["appid"], "old");
  EXPECT_EQ(rows[1]["record"]["key"], "new");
  // Ids must go on from the migrated records instead of starting over.
  EXPECT_GT(rows[1]["id"].get<long long>(), rows[0]["id"].get<long long>());
  // Past the retention the old record goes with its days.
  EXPECT_TRUE(store->maintain(kelo::Retention{time(nullptr), 0, 0, 2000}).empty());
  EXPECT_EQ(kelo::readStoredLogs(*store).size(), 1u);
}

// A database that servers before expiring sessions and players' orders made:
// it is migrated at start and what it held keeps working.
class StoreMigrationTest : public ::testing::TestWithParam<std::string> {
 protected:
  // Opens no store, because the test must write the old schema first.
  void SetUp() override {
    if (GetParam() == "postgres") {
      database_ = std::make_unique<kelo::test::TestDatabase>();
      if (!database_->available()) GTEST_SKIP() << database_->why();
    }
  }
  // Runs SQL on the database the store will open.
  void exec(const std::string& sql) {
    std::string error;
    // A failed ASSERT leaves only this helper; the calling test continues.
    if (database_) {
      ASSERT_TRUE(database_->exec(sql, &error)) << error << "\n" << sql;
      return;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    // EXPECT rather than ASSERT, so that the message is freed and the connection closed even after
    // an error.
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << "\n" << sql;
    sqlite3_free(message);
    sqlite3_close(db);
  }
  std::string path() const { return folder_.str() + "/dev.sqlite"; }
  // Writes a binary literal in the dialect in use: "0aff" becomes X'0aff' for SQLite and
  // decode('0aff', 'hex') for PostgreSQL.
  std::string bytes(const std::string& hex) const {
    return database_ ? "decode('" + hex + "', 'hex')" : "X'" + hex + "'";
  }

  kelo::test::TempFolder folder_;
  std::unique_ptr<kelo::test::TestDatabase> database_;
};

std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  // The unsigned char keeps the index from going negative for bytes above 127; 0xaf gives 10 and
  // 15, so "af".
  for (unsigned char c : bytes) hex += {digits[c >> 4], digits[c & 15]};
  return hex;
}

TEST_P(StoreMigrationTest, AVersionTwoDatabaseIsMigratedAndKeepsWorking) {
  const auto& steps = database_ ? kelo::postgresMigrations() : kelo::sqliteMigrations();
  // Two steps build the old database, and at least one more must remain for the store to run.
  ASSERT_GE(steps.size(), 3u);
  exec(std::string(steps[0]) + steps[1]);
  const int64_t now = time(nullptr);
  const std::string hash = kelo::servercrypto::sha256("old-token");
  exec("CREATE TABLE schema_version (version INTEGER NOT NULL); INSERT INTO schema_version VALUES (2);"
       "INSERT INTO sessions (token_hash, username, created) VALUES (" + bytes(hexOf(hash)) + ", 'old', " +
       std::to_string(now - 60) + ");"
       "INSERT INTO orders (id, channel, amount, subject, status, created) VALUES"
       " ('OLD1', 'unionpay', '1.00', 's', 'created', 1), ('OLD2', 'unionpay', '1.00', 's', 'created', 1);");

  std::string error;
  auto store = kelo::Store::open(database_ ? database_->url() : "", path(), 2, &error);
  ASSERT_TRUE(store) << error;
  auto session = store->session();
  // The old session lasts a day from its start.
  auto found = session->run(kelo::Statement::selectSession, {kelo::Bytes{hash}, now});
  ASSERT_EQ(found.rows.size(), 1u) << found.message;
  EXPECT_EQ(found.rows[0][0], "old");
  // The session began at now - 60, so a day's life ends at now + 86340: it is found at now and
  // gone at now + 86400.
  EXPECT_TRUE(session->run(kelo::Statement::selectSession, {kelo::Bytes{hash}, now + 86400}).rows.empty());
  // Old orders, which belong to no player, are still paid once each.
  for (const char* id : {"OLD1", "OLD2"}) {
    auto paid = session->run(kelo::Statement::markOrderPaid, {now, std::string(id), std::string("unionpay")});
    EXPECT_EQ(paid.changed, 1) << id << " " << paid.message;
    // Paying again changes no row, because the order is no longer waiting for payment.
    EXPECT_EQ(session->run(kelo::Statement::markOrderPaid, {now, std::string(id), std::string("unionpay")}).changed, 0);
  }
  // New orders of one game order: the second cannot be paid after the first.
  for (const char* id : {"N1", "N2"})
    ASSERT_EQ(session->run(kelo::Statement::insertOrder, {std::string(id), std::string("alipay"), std::string("2.00"),
                                                          std::string("s"), now, std::string("ann"), std::string("G")})
                  .status,
              kelo::StoreResult::ok);
  EXPECT_EQ(session->run(kelo::Statement::markOrderPaid, {now, std::string("N1"), std::string("alipay")}).changed, 1);
  auto second = session->run(kelo::Statement::markOrderPaid, {now, std::string("N2"), std::string("alipay")});
  EXPECT_EQ(second.changed, 0);
  // A different refusal from the repeated payment above: N2 is itself unpaid, but N1 has already
  // been paid for the same player and game order, so a constraint stops the update.
  EXPECT_EQ(second.status, kelo::StoreResult::constraint);
  auto orders = session->run(kelo::Statement::selectGameOrder, {std::string("ann"), std::string("G")});
  ASSERT_EQ(orders.rows.size(), 2u);
  EXPECT_EQ(orders.rows[0][3], "paid");
  // The refused payment must leave N2 as it was.
  EXPECT_EQ(orders.rows[1][3], "created");
  // A second start finds the schema current.
  EXPECT_TRUE(kelo::Store::open(database_ ? database_->url() : "", path(), 1, &error)) << error;
}

// The parameter doubles as the test name's suffix, so it may hold only letters, digits and
// underscores. Any value other than "postgres" would run on SQLite.
INSTANTIATE_TEST_SUITE_P(Stores, StoreMigrationTest,
                         ::testing::Values(std::string("sqlite"), std::string("postgres")),
                         [](const auto& info) { return info.param; });

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values(std::string("sqlite"), std::string("postgres")),
                         [](const auto& info) { return info.param; });

}  // namespace
