#pragma once
// Where the development server keeps accounts, sessions, orders and log
// records: one small interface, two implementations (SQLite embedded, the
// default; PostgreSQL through libpq when a database URL is set).
//
// Every statement the server runs is in the catalogue below, written once in
// SQL both databases understand and prepared once per connection. Route code
// leases a session for the length of one request:
//
//   auto session = server.store().session();
//   StoreResult r = session->run(Statement::selectAccount, {username});
//   if (r.status == StoreResult::ok && !r.rows.empty()) ... r.rows[0][0] ...
//
// A store is shared by the worker threads; a session is used by one thread at
// a time and goes back to the pool when the lease ends.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelo {

enum class Statement {
  insertAccount,   // username, salt (bytes), hash (bytes), iterations, created
  selectAccount,   // username -> salt, hash, iterations
  insertSession,   // token hash (bytes), username, created, expires
  selectSession,   // token hash (bytes), now -> username, while the session has not expired
  deleteSession,   // token hash (bytes)
  insertOrder,     // id, channel, amount, subject, created, username, game order number
  selectOrder,     // id, channel -> amount, subject, status
  selectPlayerOrder,  // id, username -> channel, amount, status, game order number
  selectGameOrder,    // username, game order number -> id, channel, amount, status (oldest first)
  markOrderPaid,   // paid time, id, channel; changes 1 row only while the order is unpaid; a constraint
                   // failure when another order of its game order is paid
  insertLog,       // received, appid, channel_id, uuid, imsi, machine_type, os_version, os,
                   // packname, appname, key, data, time, record, batch
  insertLogs,      // kLogRowsPerInsert rows of insertLog's parameters, one after the other
  insertLogBatch,  // appid, batch, received; changes no row when the app's batch is stored already
  chargeLogQuota,  // appid, day, rows, quota, shard (0 to kLogQuotaShards - 1); changes 1 row when the
                   // day's total stays within quota
  selectLogs,      // -> id, received, appid ... time, record (oldest first)
  deleteOldSessions,  // created before
  deleteOldQuota,     // day before
  deleteOldBatches,   // received before
  deleteOldLogs,      // received before
  // The operator's console (newest first unless said otherwise):
  selectRecentLogs,   // count -> kConsoleLogColumns
  selectLogsAfter,    // id, count -> kConsoleLogColumns, oldest first
  selectRecentOrders, // count -> id, username, game order, channel, amount, subject, status, created, paid
  insertOrderRefusal, // created, username, game order number, channel, amount, why
  selectOrderRefusals,  // count -> created, username, game order number, channel, amount, why
  selectPlayers,      // now, count -> username, created, last login (NULL: none kept), sessions valid now
};
constexpr int kStatementCount = static_cast<int>(Statement::selectPlayers) + 1;
// The columns of a log record the console shows: id, received, appid,
// channel_id, uuid, machine_type, key, data, time, batch.
constexpr int kConsoleLogColumns = 10;
// Rows of one insertLogs: a log upload of the SDK (1,024 bytes of DES text)
// holds about this many records, and one statement for them saves a round
// trip to PostgreSQL for each.
constexpr int kLogRowsPerInsert = 10;
constexpr int kLogColumns = 15;
// Rows an app's daily log count is spread over (see chargeLogQuota).
constexpr int kLogQuotaShards = 64;

// Bytes kept as a binary value (BLOB / bytea), not as text.
struct Bytes {
  std::string data;
};
using StoreValue = std::variant<std::monostate, int64_t, std::string, Bytes>;
// A column read back: absent for NULL; integers as decimal text; bytes as they were stored.
using StoreRow = std::vector<std::optional<std::string>>;

struct StoreResult {
  // unavailable: the database cannot work now (down, unreachable, its disk
  // full, busy); the same request may succeed later.
  enum Status { ok, constraint, error, unavailable } status = ok;
  std::vector<StoreRow> rows;
  int64_t changed = 0;  // rows inserted, updated or deleted
  std::string message;  // for the operator's eyes, on error
};

// The integer of a column (0 when NULL or not a number).
int64_t storeInteger(const std::optional<std::string>& column);
// An optional text as a statement parameter (NULL when absent).
StoreValue storeText(const std::optional<std::string>& text);

// Why a statement or a transaction failed, in the database's words.
struct StoreFailure {
  bool unavailable = false;
  std::string message;
};

// The cause of a failed statement.
inline StoreFailure failureOf(const StoreResult& result) {
  return StoreFailure{result.status == StoreResult::unavailable, result.message};
}

class StoreSession {
 public:
  virtual ~StoreSession() = default;
  virtual StoreResult run(Statement statement, const std::vector<StoreValue>& params) = 0;
  // Runs `work` atomically: its statements (run on the session it is given,
  // which may be another thread's) are kept when it returns true and the
  // commit succeeds, and none of them otherwise. false when nothing was kept.
  // A store may commit the work of several threads together (SQLite does: one
  // commit for all the batches waiting for the writer).
  virtual bool transaction(const std::function<bool(StoreSession&)>& work) = 0;
  // Why the last transaction() kept nothing: its failed statement or its
  // commit (an empty message when the work itself declined).
  const StoreFailure& lastFailure() const { return failure_; }

 protected:
  // Records a failed statement's or commit's cause.
  void failed(StoreResult::Status status, const std::string& message) {
    failure_ = StoreFailure{status == StoreResult::unavailable, message};
  }
  StoreFailure failure_;
};

// What housekeeping removes, in seconds since 1970: rows older than these go.
struct Retention {
  int64_t now = 0;
  int64_t sessionsBefore = 0;  // sessions created before
  int64_t batchesBefore = 0;   // names of upload batches received before
  int64_t logsBefore = 0;      // log records received before (0: none go)
};

class Store {
 public:
  class Lease {
   public:
    Lease(Store* store, std::unique_ptr<StoreSession> session) : store_(store), session_(std::move(session)) {}
    Lease(Lease&&) = default;
    ~Lease() {
      if (session_) store_->release(std::move(session_));
    }
    StoreSession* operator->() const { return session_.get(); }
    StoreSession& operator*() const { return *session_; }

   private:
    Store* store_;
    std::unique_ptr<StoreSession> session_;
  };

  virtual ~Store() = default;
  // Waits for a free session when all are in use.
  Lease session();
  virtual std::string kind() const = 0;  // "sqlite" or "postgres"
  // Housekeeping: removes what `retention` names (and quota rows of days
  // before yesterday); PostgreSQL also makes the log table's partitions for
  // today and tomorrow and drops whole days past the retention. The lines
  // of what failed, for the operator.
  virtual std::vector<std::string> maintain(const Retention& retention);

  // Opens the store named by `databaseUrl` ("postgresql://..." or "postgres://..."),
  // or the SQLite file `sqlitePath` when the URL is empty, with `sessions`
  // connections; creates or migrates the schema. Nothing, with *error set, on failure.
  static std::unique_ptr<Store> open(const std::string& databaseUrl, const std::string& sqlitePath, int sessions,
                                     std::string* error);

 protected:
  // Implementations hand their sessions over once, after opening.
  void addSession(std::unique_ptr<StoreSession> session);

 private:
  void release(std::unique_ptr<StoreSession> session);
  struct Pool;
  std::shared_ptr<Pool> pool_;
};

std::unique_ptr<Store> openSqliteStore(const std::string& path, int sessions, std::string* error);
std::unique_ptr<Store> openPostgresStore(const std::string& url, int sessions, std::string* error);

// The SQL of a statement, parameters written $1, $2, ...
const char* statementSql(Statement statement);
// Whether a statement writes (SQLite runs one writer at a time).
bool statementWrites(Statement statement);

}  // namespace kelo
