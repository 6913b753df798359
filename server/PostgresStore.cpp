// The shared store: PostgreSQL through libpq, one connection per session, every
// statement prepared on each connection when it opens (and again after a
// reconnect).
#include <glib.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/Store.h"
#include "server/StoreSchema.h"

namespace kelo {

namespace {

constexpr unsigned kByteaOid = 17;

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

std::string statementName(int index) { return "k" + std::to_string(index); }

class PostgresSession : public StoreSession {
 public:
  explicit PostgresSession(PGconn* conn) : conn_(conn) {}
  ~PostgresSession() override { PQfinish(conn_); }

  bool prepareAll(std::string* error) {
    for (int i = 0; i < kStatementCount; ++i) {
      PgResult r(PQprepare(conn_, statementName(i).c_str(), statementSql(static_cast<Statement>(i)), 0, nullptr));
      if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
        if (error) *error = std::string("database: ") + PQerrorMessage(conn_);
        return false;
      }
    }
    return true;
  }

  StoreResult run(Statement statement, const std::vector<StoreValue>& params) override {
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    std::vector<int> lengths(params.size(), 0), formats(params.size(), 0);
    for (size_t i = 0; i < params.size(); ++i) {
      if (auto* n = std::get_if<int64_t>(&params[i])) {
        texts[i] = std::to_string(*n);
      } else if (auto* s = std::get_if<std::string>(&params[i])) {
        texts[i] = *s;
      } else if (auto* b = std::get_if<Bytes>(&params[i])) {
        texts[i] = b->data;
        formats[i] = 1;
      } else {
        continue;  // NULL
      }
      values[i] = texts[i].data();
      lengths[i] = static_cast<int>(texts[i].size());
    }
    PgResult r(PQexecPrepared(conn_, statementName(static_cast<int>(statement)).c_str(),
                              static_cast<int>(params.size()), values.data(), lengths.data(), formats.data(), 0));
    StoreResult result;
    ExecStatusType status = PQresultStatus(r.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      result.status = statusOf(r.get());
      result.message = PQerrorMessage(conn_);
      failed(result.status, result.message);
      recoverConnection();
      return result;
    }
    result.changed = std::atoll(PQcmdTuples(r.get()));
    for (int row = 0, rows = PQntuples(r.get()); row < rows; ++row) result.rows.push_back(readRow(r.get(), row));
    return result;
  }

  bool transaction(const std::function<bool(StoreSession&)>& work) override {
    failure_ = StoreFailure{};
    if (!exec("BEGIN")) return false;
    bool ok = false;
    try {
      ok = work(*this);
    } catch (...) {
      // Nothing of a work that threw is kept, and the connection is left
      // outside any transaction for its next user.
      exec("ROLLBACK");
      throw;
    }
    if (ok && exec("COMMIT")) return true;
    const StoreFailure failure = failure_;
    exec("ROLLBACK");
    failure_ = failure;
    return false;
  }

  bool exec(const std::string& sql, std::string* error = nullptr) {
    PgResult r(PQexec(conn_, sql.c_str()));
    ExecStatusType status = PQresultStatus(r.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
    if (error) *error = std::string("database: ") + PQerrorMessage(conn_);
    failed(statusOf(r.get()), PQerrorMessage(conn_));
    recoverConnection();
    return false;
  }

  // The first column of every row of `sql` (nothing on failure).
  std::vector<std::string> firstColumn(const std::string& sql) {
    PgResult r(PQexec(conn_, sql.c_str()));
    std::vector<std::string> out;
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return out;
    for (int row = 0, rows = PQntuples(r.get()); row < rows; ++row) out.push_back(PQgetvalue(r.get(), row, 0));
    return out;
  }

  // The first column of the first row of `sql` as an integer (0 when none).
  int64_t firstInteger(const std::string& sql) {
    PgResult r(PQexec(conn_, sql.c_str()));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) < 1 || PQgetisnull(r.get(), 0, 0)) return 0;
    return std::atoll(PQgetvalue(r.get(), 0, 0));
  }

 private:
  static StoreRow readRow(PGresult* r, int row) {
    StoreRow out;
    for (int c = 0, n = PQnfields(r); c < n; ++c) {
      if (PQgetisnull(r, row, c)) {
        out.emplace_back();
        continue;
      }
      const char* text = PQgetvalue(r, row, c);
      if (PQftype(r, c) != kByteaOid) {
        out.emplace_back(std::string(text, PQgetlength(r, row, c)));
        continue;
      }
      size_t length = 0;
      unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &length);
      out.emplace_back(bytes ? std::string(reinterpret_cast<char*>(bytes), length) : std::string());
      PQfreemem(bytes);
    }
    return out;
  }

  // Constraint violations, what the database cannot do now (connection
  // lost, the server shutting down or out of disk, memory or connections,
  // serialization conflicts) and other errors.
  StoreResult::Status statusOf(PGresult* r) const {
    if (PQstatus(conn_) != CONNECTION_OK) return StoreResult::unavailable;
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    if (!state) return StoreResult::unavailable;  // no answer from the server at all
    if (std::strncmp(state, "23", 2) == 0) return StoreResult::constraint;
    for (const char* transient : {"08", "53", "57P", "40001", "40P01"})
      if (std::strncmp(state, transient, std::strlen(transient)) == 0) return StoreResult::unavailable;
    return StoreResult::error;
  }

  // A broken connection (server restarted, network cut) is opened again and
  // its statements prepared again, so the next request can succeed.
  void recoverConnection() {
    if (PQstatus(conn_) == CONNECTION_OK) return;
    PQreset(conn_);
    if (PQstatus(conn_) == CONNECTION_OK) prepareAll(nullptr);
  }

  PGconn* conn_;
};

// The partition of the log table holding the UTC day `day` (days since 1970).
std::string dayPartition(int64_t day) {
  GDateTime* date = g_date_time_new_from_unix_utc(day * 86400);
  gchar* text = g_date_time_format(date, "%Y%m%d");
  std::string name = std::string("log_records_d") + text;
  g_free(text);
  g_date_time_unref(date);
  return name;
}

class PostgresStore : public Store {
 public:
  std::string kind() const override { return "postgres"; }

  std::vector<std::string> maintain(const Retention& retention) override {
    std::vector<std::string> problems;
    {
      auto lease = session();
      auto& pg = static_cast<PostgresSession&>(*lease);
      const int64_t today = retention.now / 86400;
      for (int64_t day : {today, today + 1}) {
        // Fails for a day the default partition already holds records of: they stay there.
        std::string sql = "CREATE TABLE IF NOT EXISTS " + dayPartition(day) + " PARTITION OF log_records FOR VALUES FROM (" +
                          std::to_string(day * 86400) + ") TO (" + std::to_string((day + 1) * 86400) + ")";
        std::string error;
        if (!pg.exec(sql, &error)) problems.push_back("cannot make the partition " + dayPartition(day) + ": " + error);
      }
      if (retention.logsBefore > 0) {
        const std::string last = dayPartition(retention.logsBefore / 86400);  // may hold records to keep
        for (const std::string& name : pg.firstColumn(
                 "SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid"
                 " JOIN pg_class p ON p.oid = i.inhparent WHERE p.relname = 'log_records'"
                 " AND c.relname LIKE 'log\\_records\\_d%' ORDER BY c.relname")) {
          if (name.size() != last.size() || name >= last) continue;
          std::string error;
          if (!pg.exec("DROP TABLE " + name, &error)) problems.push_back("cannot drop " + name + ": " + error);
        }
      }
    }
    for (auto& problem : Store::maintain(retention)) problems.push_back(std::move(problem));
    return problems;
  }

  bool open(const std::string& url, int sessions, std::string* error) {
    for (int i = 0; i < sessions; ++i) {
      PGconn* conn = PQconnectdb(url.c_str());
      if (PQstatus(conn) != CONNECTION_OK) {
        // The URL may hold a password: the message names the server's complaint only.
        if (error) *error = std::string("cannot connect to the database: ") + PQerrorMessage(conn);
        PQfinish(conn);
        return false;
      }
      auto session = std::make_unique<PostgresSession>(conn);
      if (!session->exec("SET client_min_messages = warning", error)) return false;
      if (i == 0 && !migrate(*session, error)) return false;
      if (!session->prepareAll(error)) return false;
      addSession(std::move(session));
    }
    return true;
  }

 private:
  static bool migrate(PostgresSession& session, std::string* error) {
    // An advisory lock held to the end of the transaction: servers starting
    // together migrate one after the other.
    if (!session.exec("BEGIN", error)) return false;
    bool ok = session.exec("SELECT pg_advisory_xact_lock(7419001)", error) &&
              session.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", error);
    int64_t version = ok ? session.firstInteger("SELECT max(version) FROM schema_version") : 0;
    const auto& steps = postgresMigrations();
    for (size_t v = static_cast<size_t>(version); ok && v < steps.size(); ++v) ok = session.exec(steps[v], error);
    if (ok && static_cast<size_t>(version) < steps.size())
      ok = session.exec("DELETE FROM schema_version; INSERT INTO schema_version VALUES (" +
                            std::to_string(steps.size()) + ")",
                        error);
    if (ok && session.exec("COMMIT", error)) return true;
    session.exec("ROLLBACK");
    return false;
  }
};

}  // namespace

std::unique_ptr<Store> openPostgresStore(const std::string& url, int sessions, std::string* error) {
  auto store = std::make_unique<PostgresStore>();
  if (!store->open(url, sessions, error)) return nullptr;
  return store;
}

}  // namespace kelo
