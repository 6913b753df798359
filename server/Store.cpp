/*
 * Lends database sessions to threads and maps the statement catalogue to SQL. open() picks a
 * backend from the URL, and addSession() puts its sessions into a pool guarded by one mutex.
 * session() takes one out as a Lease, blocking while none is idle, and the Lease's destructor
 * hands it back through release(), which wakes a waiter. A Lease keeps a plain pointer to its
 * Store, so the Store must outlive it. maintain() leases a session the same way for its deletes.
 */
#include "server/Store.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

namespace kelo {

// Defined here so that the header needs no threading includes; a shared_ptr can hold the type
// while it is incomplete.
struct Store::Pool {
  std::mutex mutex;
  std::condition_variable freed;
  // Holds the sessions not on lease, guarded by mutex; a leased session belongs to its Lease
  // alone.
  std::vector<std::unique_ptr<StoreSession>> idle;
};

// Parsing stops at the first character that is no digit, so "12x" gives 12; a value out of range
// is clamped to the int64 limits.
int64_t storeInteger(const std::optional<std::string>& column) {
  return column ? std::strtoll(column->c_str(), nullptr, 10) : 0;
}

// An empty string that is present stays an empty text; only an absent one becomes NULL.
StoreValue storeText(const std::optional<std::string>& text) {
  if (!text) return std::monostate{};
  return *text;
}

// A thread that already holds a lease and asks for another can wait forever: with one session in
// the pool, nobody else can return it.
Store::Lease Store::session() {
  std::unique_lock lock(pool_->mutex);
  // The predicate is checked before sleeping and after each wakeup, so a spurious wakeup, or a
  // session taken by another thread first, leads back to waiting.
  pool_->freed.wait(lock, [&] { return !pool_->idle.empty(); });
  auto session = std::move(pool_->idle.back());
  pool_->idle.pop_back();
  return Lease(this, std::move(session));
}

void Store::addSession(std::unique_ptr<StoreSession> session) {
  // The pool comes into being with the first session, and session() uses pool_ unchecked, so a
  // store must add one before it is shared.
  if (!pool_) pool_ = std::make_shared<Pool>();
  release(std::move(session));
}

void Store::release(std::unique_ptr<StoreSession> session) {
  {
    std::lock_guard lock(pool_->mutex);
    pool_->idle.push_back(std::move(session));
  }
  // One returned session can serve one waiter. The lock is already released, so the woken thread
  // does not block on it.
  pool_->freed.notify_one();
}

std::unique_ptr<Store> Store::open(const std::string& databaseUrl, const std::string& sqlitePath, int sessions,
                                   std::string* error) {
  // A pool without sessions would leave session() waiting forever, hence at least one.
  if (sessions < 1) sessions = 1;
  if (databaseUrl.empty()) return openSqliteStore(sqlitePath, sessions, error);
  // rfind with position 0 matches only at the start of the URL. Any other non-empty URL is refused
  // below, with no fallback to SQLite.
  if (databaseUrl.rfind("postgresql://", 0) == 0 || databaseUrl.rfind("postgres://", 0) == 0)
    return openPostgresStore(databaseUrl, sessions, error);
  if (error) *error = "database_url must start with postgresql://";
  return nullptr;
}

// The pointer stays valid for the life of the process: it leads to a literal or to a static
// string. Parameters are bound by position, so renumbering one here means changing its callers
// too.
const char* statementSql(Statement statement) {
  switch (statement) {
    case Statement::insertAccount:
      return "INSERT INTO accounts (username, salt, hash, iterations, created) VALUES ($1, $2, $3, $4, $5)";
    case Statement::selectAccount:
      return "SELECT salt, hash, iterations FROM accounts WHERE username = $1";
    case Statement::insertSession:
      return "INSERT INTO sessions (token_hash, username, created, expires) VALUES ($1, $2, $3, $4)";
    case Statement::selectSession:
      return "SELECT username FROM sessions WHERE token_hash = $1 AND expires > $2";
    case Statement::deleteSession:
      return "DELETE FROM sessions WHERE token_hash = $1";
    // The status is a literal, so seven parameters fill eight columns and $5 is the creation time.
    case Statement::insertOrder:
      return "INSERT INTO orders (id, channel, amount, subject, status, created, username, game_order)"
             " VALUES ($1, $2, $3, $4, 'created', $5, $6, $7)";
    case Statement::selectOrder:
      return "SELECT amount, subject, status FROM orders WHERE id = $1 AND channel = $2";
    case Statement::selectPlayerOrder:
      return "SELECT channel, amount, status, game_order FROM orders WHERE id = $1 AND username = $2";
    case Statement::selectGameOrder:
      return "SELECT id, channel, amount, status FROM orders WHERE username = $1 AND game_order = $2"
             " ORDER BY created, id";
    // The status condition makes a repeat harmless: the second update finds 'paid', changes 0 rows
    // and keeps the first paid time.
    case Statement::markOrderPaid:
      return "UPDATE orders SET status = 'paid', paid = $1 WHERE id = $2 AND channel = $3 AND status = 'created'";
    case Statement::insertLog:
      return "INSERT INTO log_records (received, appid, channel_id, uuid, imsi, machine_type, os_version, os,"
             " packname, appname, key, data, time, record, batch)"
             " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15)";
    case Statement::insertLogs: {
      static const std::string sql = [] {
        std::string text = "INSERT INTO log_records (received, appid, channel_id, uuid, imsi, machine_type,"
                           " os_version, os, packname, appname, key, data, time, record, batch) VALUES ";
        // n runs on across rows: the first row takes $1 to $15, the second $16 to $30, the tenth
        // ends at $150.
        for (int row = 0, n = 1; row < kLogRowsPerInsert; ++row) {
          text += row ? ", (" : "(";
          for (int column = 0; column < kLogColumns; ++column, ++n) text += (column ? ", $" : "$") + std::to_string(n);
          text += ")";
        }
        return text;
      }();
      return sql.c_str();
    }
    // A repeated batch reports 0 changed rows instead of a constraint failure, which on PostgreSQL
    // would abort the surrounding transaction.
    case Statement::insertLogBatch:
      return "INSERT INTO log_batches (appid, batch, received) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING";
    case Statement::chargeLogQuota:
      // The day's count is spread over rows (kLogQuotaShards shards) so that
      // concurrent batches do not wait for one row lock through their commits. A shard
      // grows only while the day's total stays within the quota; batches
      // committing at the same moment on PostgreSQL may pass it by what they
      // hold together, never more.
      return "INSERT INTO log_quota (appid, day, shard, used)"
             " SELECT CAST($1 AS TEXT), CAST($2 AS BIGINT), CAST($5 AS INTEGER), CAST($3 AS BIGINT)"
             " WHERE (SELECT coalesce(sum(used), 0) FROM log_quota WHERE appid = $1 AND day = $2) + $3 <= $4"
             " ON CONFLICT (appid, day, shard) DO UPDATE SET used = log_quota.used + excluded.used";
    case Statement::selectLogs:
      return "SELECT id, received, appid, channel_id, uuid, imsi, machine_type, os_version, os, packname, appname,"
             " key, data, time, record FROM log_records ORDER BY id";
    case Statement::deleteOldSessions:
      return "DELETE FROM sessions WHERE created < $1";
    case Statement::deleteOldQuota:
      return "DELETE FROM log_quota WHERE day < $1";
    case Statement::deleteOldBatches:
      return "DELETE FROM log_batches WHERE received < $1";
    case Statement::deleteOldLogs:
      return "DELETE FROM log_records WHERE received < $1";
    case Statement::selectRecentLogs:
      return "SELECT id, received, appid, channel_id, uuid, machine_type, key, data, time, batch FROM log_records"
             " ORDER BY id DESC LIMIT $1";
    case Statement::selectLogsAfter:
      return "SELECT id, received, appid, channel_id, uuid, machine_type, key, data, time, batch FROM log_records"
             " WHERE id > $1 ORDER BY id LIMIT $2";
    case Statement::selectRecentOrders:
      return "SELECT id, username, game_order, channel, amount, subject, status, created, paid FROM orders"
             " ORDER BY created DESC, id LIMIT $1";
    case Statement::insertOrderRefusal:
      return "INSERT INTO order_refusals (created, username, game_order, channel, amount, reason)"
             " VALUES ($1, $2, $3, $4, $5, $6)";
    case Statement::selectOrderRefusals:
      return "SELECT created, username, game_order, channel, amount, reason FROM order_refusals"
             " ORDER BY created DESC, id DESC LIMIT $1";
    // The LEFT JOIN keeps accounts without sessions, with a NULL last login and a count of 0. CASE
    // gives NULL for an expired session, which count skips.
    case Statement::selectPlayers:
      return "SELECT a.username, a.created, max(s.created), count(CASE WHEN s.expires > $1 THEN 1 END)"
             " FROM accounts a LEFT JOIN sessions s ON s.username = a.username"
             " GROUP BY a.username, a.created ORDER BY a.created DESC, a.username LIMIT $2";
  }
  return "";
}

std::vector<std::string> Store::maintain(const Retention& retention) {
  std::vector<std::string> problems;
  auto session = this->session();
  // A failed delete adds a line to problems and the next ones still run.
  auto remove = [&](Statement statement, int64_t before, const char* what) {
    StoreResult r = session->run(statement, {before});
    if (r.status != StoreResult::ok) problems.push_back(std::string("cannot remove old ") + what + ": " + r.message);
  };
  remove(Statement::deleteOldSessions, retention.sessionsBefore, "sessions");
  // Days are counted from 1970: when now falls on day 20000, rows with day below 19999 go, leaving
  // yesterday and today.
  remove(Statement::deleteOldQuota, retention.now / 86400 - 1, "quota rows");
  remove(Statement::deleteOldBatches, retention.batchesBefore, "batch names");
  if (retention.logsBefore > 0) remove(Statement::deleteOldLogs, retention.logsBefore, "log records");
  return problems;
}

bool statementWrites(Statement statement) {
  switch (statement) {
    case Statement::selectAccount:
    case Statement::selectSession:
    case Statement::selectOrder:
    case Statement::selectPlayerOrder:
    case Statement::selectGameOrder:
    case Statement::selectLogs:
    case Statement::selectRecentLogs:
    case Statement::selectLogsAfter:
    case Statement::selectRecentOrders:
    case Statement::selectOrderRefusals:
    case Statement::selectPlayers:
      return false;
    // A statement missing from the list above counts as a write, so a new read must be added
    // there.
    default:
      return true;
  }
}

}  // namespace kelo
