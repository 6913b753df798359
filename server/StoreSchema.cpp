#include "server/StoreSchema.h"

namespace kelo {

namespace {
// Sessions made before they expired get the lifetime new ones have. Orders
// made before they had a player keep none (NULL), so no later order is ever
// counted as theirs. The partial index lets one order of a game order be paid.
constexpr const char* kPlayerOrdersStep =
    "ALTER TABLE sessions ADD COLUMN expires BIGINT;"
    "UPDATE sessions SET expires = created + 86400;"
    "ALTER TABLE orders ADD COLUMN username TEXT;"
    "ALTER TABLE orders ADD COLUMN game_order TEXT;"
    "CREATE INDEX orders_by_game_order ON orders (username, game_order);"
    "CREATE UNIQUE INDEX orders_paid_once ON orders (username, game_order) WHERE status = 'paid';";
// Each log record keeps the name of the upload that brought it; refused
// orders are kept for the operator's console.
#define KELO_CONSOLE_STEP(ID)                                                        \
  "ALTER TABLE log_records ADD COLUMN batch TEXT;"                                   \
  "CREATE TABLE order_refusals (id " ID ", created BIGINT NOT NULL, username TEXT,"  \
  " game_order TEXT, channel TEXT, amount TEXT, reason TEXT NOT NULL);"              \
  "CREATE INDEX order_refusals_created ON order_refusals (created);"
constexpr const char* kSqliteConsoleStep = KELO_CONSOLE_STEP("INTEGER PRIMARY KEY AUTOINCREMENT");
constexpr const char* kPostgresConsoleStep = KELO_CONSOLE_STEP("BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY");
#undef KELO_CONSOLE_STEP
}  // namespace

const std::vector<const char*>& sqliteMigrations() {
  static const std::vector<const char*> steps = {
      // 1: the tables of the first servers (IF NOT EXISTS: files they made already hold them).
      "CREATE TABLE IF NOT EXISTS accounts (username TEXT PRIMARY KEY, salt BLOB NOT NULL, hash BLOB NOT NULL,"
      " iterations INTEGER NOT NULL, created INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS sessions (token_hash BLOB PRIMARY KEY, username TEXT NOT NULL,"
      " created INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS orders (id TEXT PRIMARY KEY, channel TEXT NOT NULL, amount TEXT NOT NULL,"
      " subject TEXT, status TEXT NOT NULL, created INTEGER NOT NULL, paid INTEGER);"
      "CREATE TABLE IF NOT EXISTS log_records (id INTEGER PRIMARY KEY AUTOINCREMENT, received INTEGER NOT NULL,"
      " appid TEXT, channel_id TEXT, uuid TEXT, imsi TEXT, machine_type TEXT, os_version TEXT, os TEXT,"
      " packname TEXT, appname TEXT, key TEXT, data TEXT, time TEXT, record TEXT NOT NULL);",
      // 2: log records counted per app and day.
      "CREATE TABLE log_quota (appid TEXT NOT NULL, day INTEGER NOT NULL, shard INTEGER NOT NULL,"
      " used INTEGER NOT NULL, PRIMARY KEY (appid, day, shard));",
      // 3: the upload batches stored, so that one sent again is stored once; old records found by their day.
      "CREATE TABLE log_batches (appid TEXT NOT NULL, batch TEXT NOT NULL, received INTEGER NOT NULL,"
      " PRIMARY KEY (appid, batch));"
      "CREATE INDEX log_batches_received ON log_batches (received);"
      "CREATE INDEX log_records_received ON log_records (received);",
      // 4: sessions expire; orders belong to a player and a game order, which is paid once.
      kPlayerOrdersStep,
      // 5: what the operator's console shows.
      kSqliteConsoleStep,
  };
  return steps;
}

const std::vector<const char*>& postgresMigrations() {
  static const std::vector<const char*> steps = {
      "CREATE TABLE accounts (username TEXT PRIMARY KEY, salt BYTEA NOT NULL, hash BYTEA NOT NULL,"
      " iterations INTEGER NOT NULL, created BIGINT NOT NULL);"
      "CREATE TABLE sessions (token_hash BYTEA PRIMARY KEY, username TEXT NOT NULL, created BIGINT NOT NULL);"
      "CREATE TABLE orders (id TEXT PRIMARY KEY, channel TEXT NOT NULL, amount TEXT NOT NULL, subject TEXT,"
      " status TEXT NOT NULL, created BIGINT NOT NULL, paid BIGINT);"
      "CREATE TABLE log_records (id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, received BIGINT NOT NULL,"
      " appid TEXT, channel_id TEXT, uuid TEXT, imsi TEXT, machine_type TEXT, os_version TEXT, os TEXT,"
      " packname TEXT, appname TEXT, key TEXT, data TEXT, time TEXT, record TEXT NOT NULL);",
      "CREATE TABLE log_quota (appid TEXT NOT NULL, day BIGINT NOT NULL, shard INTEGER NOT NULL,"
      " used BIGINT NOT NULL, PRIMARY KEY (appid, day, shard));",
      "CREATE TABLE log_batches (appid TEXT NOT NULL, batch TEXT NOT NULL, received BIGINT NOT NULL,"
      " PRIMARY KEY (appid, batch));"
      "CREATE INDEX log_batches_received ON log_batches (received);"
      // The log table in day partitions (made ahead and dropped by Store::maintain); the
      // records of before go to the default partition, which takes any day without one.
      "ALTER TABLE log_records RENAME TO log_records_before_days;"
      "ALTER TABLE log_records_before_days ALTER COLUMN id DROP IDENTITY;"
      "CREATE SEQUENCE log_records_id_seq;"
      "SELECT setval('log_records_id_seq', coalesce((SELECT max(id) FROM log_records_before_days), 0) + 1, false);"
      "CREATE TABLE log_records (id BIGINT NOT NULL DEFAULT nextval('log_records_id_seq'),"
      " received BIGINT NOT NULL, appid TEXT, channel_id TEXT, uuid TEXT, imsi TEXT, machine_type TEXT,"
      " os_version TEXT, os TEXT, packname TEXT, appname TEXT, key TEXT, data TEXT, time TEXT, record TEXT NOT NULL,"
      " PRIMARY KEY (id, received)) PARTITION BY RANGE (received);"
      "ALTER SEQUENCE log_records_id_seq OWNED BY log_records.id;"
      "CREATE TABLE log_records_default PARTITION OF log_records DEFAULT;"
      "INSERT INTO log_records SELECT * FROM log_records_before_days;"
      "DROP TABLE log_records_before_days;",
      kPlayerOrdersStep,
      kPostgresConsoleStep,
  };
  return steps;
}

}  // namespace kelo
