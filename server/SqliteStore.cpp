// The embedded store: one SQLite file in write-ahead-log mode, one connection
// per session. Readers run side by side; writers take turns on a mutex of the
// process (waiting there is cheaper and fairer than SQLite's busy sleeps).
// Transactions that arrive while another is being written are committed
// together by the next writer, each in a savepoint of its own, so a crowd of
// small log batches costs one commit instead of one each.
#include <sqlite3.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "server/Store.h"
#include "server/StoreSchema.h"

namespace kelo {

namespace {

// "$12" -> "?12": SQLite numbers its parameters the same way with "?".
std::string sqliteParameters(const std::string& sql) {
  std::string out = sql;
  for (char& c : out)
    if (c == '$') c = '?';
  return out;
}

// What the sessions of one store share: the writer's turn and the transactions
// waiting for it. Each waiting transaction is woken alone, when it is written
// or when it is its turn to write the next group: waking every waiter for
// every group costs more than the group's inserts.
struct SqliteWriter {
  struct Pending {
    const std::function<bool(StoreSession&)>* work = nullptr;
    bool ok = false, done = false, lead = false;
    std::exception_ptr thrown;  // what the work threw, rethrown in its own thread
    StoreFailure failure;       // why nothing was kept, when the database said
    std::condition_variable wake;
  };
  std::mutex turn;             // held while writing
  std::mutex queueMutex;       // guards the fields below and those of the queued
  std::vector<Pending*> queue;
  bool leading = false;        // a session is writing a group, or one has been told to
};

class SqliteSession : public StoreSession {
 public:
  SqliteSession(sqlite3* db, SqliteWriter& writer) : db_(db), writer_(writer) {}
  ~SqliteSession() override {
    for (auto* stmt : prepared_) sqlite3_finalize(stmt);
    for (auto* stmt : control_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
  }

  bool prepareAll(std::string* error) {
    for (int i = 0; i < kStatementCount; ++i) {
      std::string sql = sqliteParameters(statementSql(static_cast<Statement>(i)));
      if (!prepare(sql.c_str(), &prepared_[i], error)) return false;
    }
    static const char* const controlSql[] = {"BEGIN IMMEDIATE", "COMMIT", "ROLLBACK", "SAVEPOINT member",
                                             "RELEASE member", "ROLLBACK TO member"};
    for (size_t i = 0; i < control_.size(); ++i)
      if (!prepare(controlSql[i], &control_[i], error)) return false;
    return true;
  }

  StoreResult run(Statement statement, const std::vector<StoreValue>& params) override {
    std::unique_lock<std::mutex> lock;
    if (statementWrites(statement) && !inTransaction_) lock = std::unique_lock(writer_.turn);
    sqlite3_stmt* stmt = prepared_[static_cast<int>(statement)];
    StoreResult result;
    for (size_t i = 0; i < params.size(); ++i) bindValue(stmt, static_cast<int>(i + 1), params[i]);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) result.rows.push_back(readRow(stmt));
    if (rc != SQLITE_DONE) {
      result.status = statusOf(rc);
      result.message = sqlite3_errmsg(db_);
      failed(result.status, result.message);
    }
    result.changed = sqlite3_changes(db_);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return result;
  }

  bool transaction(const std::function<bool(StoreSession&)>& work) override {
    failure_ = StoreFailure{};
    SqliteWriter::Pending mine;
    mine.work = &work;
    std::unique_lock lock(writer_.queueMutex);
    writer_.queue.push_back(&mine);
    if (writer_.leading) {
      mine.wake.wait(lock, [&] { return mine.done || mine.lead; });
      if (mine.done) return finished(mine);
    }
    // This session writes everything queued so far, its own work among it.
    writer_.leading = true;
    std::vector<SqliteWriter::Pending*> group;
    group.swap(writer_.queue);
    lock.unlock();
    writeGroup(group);
    lock.lock();
    // Waiters return (and their Pending goes) only once the lock is released.
    for (auto* pending : group) {
      pending->done = true;
      if (pending != &mine) pending->wake.notify_one();
    }
    if (writer_.queue.empty()) {
      writer_.leading = false;
    } else {
      writer_.queue.front()->lead = true;  // the oldest waiter writes the next group
      writer_.queue.front()->wake.notify_one();
    }
    return finished(mine);
  }

  bool finished(const SqliteWriter::Pending& pending) {
    if (pending.thrown) std::rethrow_exception(pending.thrown);
    if (!pending.ok) failure_ = pending.failure;
    return pending.ok;
  }

  static StoreResult::Status statusOf(int rc) {
    switch (rc & 0xff) {
      case SQLITE_CONSTRAINT:
        return StoreResult::constraint;
      case SQLITE_FULL:
      case SQLITE_IOERR:
      case SQLITE_BUSY:
      case SQLITE_LOCKED:
      case SQLITE_CANTOPEN:
      case SQLITE_READONLY:
      case SQLITE_NOMEM:
        return StoreResult::unavailable;
      default:
        return StoreResult::error;
    }
  }

  bool exec(const char* sql, std::string* error = nullptr) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    if (error) *error = std::string("database: ") + (message ? message : "error");
    sqlite3_free(message);
    return false;
  }

  // One transaction for the group, a savepoint for each member when there
  // are several: a member that fails is undone alone; a failed commit undoes
  // them all. The writer's statements are prepared: it runs them for every
  // batch while the others wait.
  void writeGroup(const std::vector<SqliteWriter::Pending*>& group) {
    std::lock_guard turn(writer_.turn);
    if (!control(Control::begin)) {
      for (auto* pending : group) pending->failure = failure_;
      return;
    }
    inTransaction_ = true;
    const bool alone = group.size() == 1;
    for (auto* pending : group) {
      if (!alone) control(Control::savepoint);
      failure_ = StoreFailure{};
      pending->ok = runWork(*pending);
      if (!pending->ok) pending->failure = failure_;
      if (alone) continue;
      if (!pending->ok) control(Control::rollbackTo);
      control(Control::release);
    }
    inTransaction_ = false;
    if ((!alone || group[0]->ok) && control(Control::commit)) return;
    const StoreFailure commitFailure = failure_;
    control(Control::rollback);
    for (auto* pending : group) {
      if (pending->ok) pending->failure = commitFailure;
      pending->ok = false;
    }
  }

  // A work that throws counts as failed here: its writes are undone and the
  // rest of the group, and those waiting behind it, go on. Its own thread
  // gets the exception once the group is written.
  bool runWork(SqliteWriter::Pending& pending) {
    try {
      return (*pending.work)(*this);
    } catch (...) {
      pending.thrown = std::current_exception();
      return false;
    }
  }

  // The first column of the first row of `sql` as an integer (0 when none).
  int firstInteger(const char* sql) {
    int value = 0;
    auto take = [](void* out, int columns, char** values, char**) {
      if (columns > 0 && values[0]) *static_cast<int*>(out) = std::atoi(values[0]);
      return 0;
    };
    sqlite3_exec(db_, sql, take, &value, nullptr);
    return value;
  }

 private:
  enum class Control { begin, commit, rollback, savepoint, release, rollbackTo, count };

  bool prepare(const char* sql, sqlite3_stmt** stmt, std::string* error) {
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr) == SQLITE_OK) return true;
    if (error) *error = std::string("database: ") + sqlite3_errmsg(db_);
    return false;
  }

  bool control(Control which) {
    sqlite3_stmt* stmt = control_[static_cast<size_t>(which)];
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) failed(statusOf(rc), sqlite3_errmsg(db_));
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE;
  }

  // Values are bound without a copy: run() steps and resets the statement
  // before its parameters go.
  static void bindValue(sqlite3_stmt* stmt, int index, const StoreValue& value) {
    if (auto* i = std::get_if<int64_t>(&value)) {
      sqlite3_bind_int64(stmt, index, *i);
    } else if (auto* s = std::get_if<std::string>(&value)) {
      sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_STATIC);
    } else if (auto* b = std::get_if<Bytes>(&value)) {
      sqlite3_bind_blob(stmt, index, b->data.data(), static_cast<int>(b->data.size()), SQLITE_STATIC);
    } else {
      sqlite3_bind_null(stmt, index);
    }
  }

  static StoreRow readRow(sqlite3_stmt* stmt) {
    StoreRow row;
    for (int c = 0, n = sqlite3_column_count(stmt); c < n; ++c) {
      int type = sqlite3_column_type(stmt, c);
      if (type == SQLITE_NULL) {
        row.emplace_back();
      } else if (type == SQLITE_BLOB) {
        const void* p = sqlite3_column_blob(stmt, c);
        row.emplace_back(std::string(static_cast<const char*>(p), sqlite3_column_bytes(stmt, c)));
      } else {
        const unsigned char* p = sqlite3_column_text(stmt, c);
        row.emplace_back(std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt, c)));
      }
    }
    return row;
  }

  sqlite3* db_;
  SqliteWriter& writer_;
  std::array<sqlite3_stmt*, kStatementCount> prepared_{};
  std::array<sqlite3_stmt*, static_cast<size_t>(Control::count)> control_{};
  bool inTransaction_ = false;
};

class SqliteStore : public Store {
 public:
  std::string kind() const override { return "sqlite"; }

  bool open(const std::string& path, int sessions, std::string* error) {
    for (int i = 0; i < sessions; ++i) {
      sqlite3* db = nullptr;
      if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                          nullptr) != SQLITE_OK) {
        if (error) *error = "cannot open database " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close_v2(db);
        return false;
      }
      sqlite3_busy_timeout(db, 5000);
      auto session = std::make_unique<SqliteSession>(db, writer_);
      // WAL lets readers run beside the writer; NORMAL syncs at checkpoints, so
      // a killed process loses nothing it answered for (see docs/scaling.md).
      if (!session->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;", error))
        return false;
      if (i == 0 && !migrate(*session, error)) return false;
      if (!session->prepareAll(error)) return false;
      addSession(std::move(session));
    }
    return true;
  }

 private:
  bool migrate(SqliteSession& session, std::string* error) {
    // The version is read and raised inside one write transaction, so two
    // servers starting on one file migrate it once.
    std::lock_guard lock(writer_.turn);
    if (!session.exec("BEGIN IMMEDIATE", error)) return false;
    bool ok = session.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", error);
    int version = ok ? session.firstInteger("SELECT max(version) FROM schema_version") : 0;
    const auto& steps = sqliteMigrations();
    for (size_t v = static_cast<size_t>(version); ok && v < steps.size(); ++v) ok = session.exec(steps[v], error);
    if (ok && static_cast<size_t>(version) < steps.size()) {
      std::string set = "DELETE FROM schema_version; INSERT INTO schema_version VALUES (" +
                        std::to_string(steps.size()) + ")";
      ok = session.exec(set.c_str(), error);
    }
    if (ok && session.exec("COMMIT", error)) return true;
    session.exec("ROLLBACK");
    return false;
  }

  SqliteWriter writer_;
};

}  // namespace

std::unique_ptr<Store> openSqliteStore(const std::string& path, int sessions, std::string* error) {
  auto store = std::make_unique<SqliteStore>();
  if (!store->open(path, sessions, error)) return nullptr;
  return store;
}

}  // namespace kelo
