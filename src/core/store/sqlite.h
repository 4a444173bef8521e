#pragma once
// A thin layer over SQLite: a connection with its own cache of prepared
// statements, statements with typed binding and reading, immediate write
// transactions and the update-then-insert write of synced rows. Every store
// operation goes through it.

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tolvar::core::sql {

using base::Error;
using base::Result;

// The kind of an error that SQLite reported: its extended result code.
enum class SqliteCode : int {};

// A query that must give a row gave none.
enum class QueryError { NoRows, InvalidParameterCount };
inline constexpr std::string_view kNoRowsText = "Query returned no rows";

// SQLite's primary result codes that callers test for.
inline constexpr int kBusy = 5;
inline constexpr int kLocked = 6;

using Blob = std::span<const std::uint8_t>;

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, std::string sql) : stmt_(stmt), sql_(std::move(sql)) {}
  Statement(Statement&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)), sql_(std::move(o.sql_)) {}
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Result<void> bind(int index, std::int64_t v);
  Result<void> bind(int index, int v) { return bind(index, static_cast<std::int64_t>(v)); }
  Result<void> bind(int index, bool v) { return bind(index, static_cast<std::int64_t>(v)); }
  Result<void> bind(int index, double v);
  Result<void> bind(int index, std::string_view v);
  Result<void> bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Result<void> bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  Result<void> bind(int index, Blob v);
  Result<void> bind(int index, std::nullopt_t);
  template <class T>
  Result<void> bind(int index, const std::optional<T>& v) {
    if (!v) return bind(index, std::nullopt);
    return bind(index, *v);
  }

  // Binds ?1, ?2 … in order.
  template <class... A>
  Result<void> bind_all(const A&... args) {
    int i = 0;
    Result<void> r;
    ((r = r ? bind(++i, args) : r), ...);
    return r;
  }

  int parameter_count() const;

  // Steps once: true when a row is ready to read, false when done.
  Result<bool> step();
  // Steps to the end; the number of rows the statement changed.
  Result<std::int64_t> run();
  void reset();

  bool is_null(int col) const;
  std::int64_t int64(int col) const;
  double real(int col) const;
  std::string text(int col) const;
  std::optional<std::string> opt_text(int col) const;
  std::optional<std::int64_t> opt_int64(int col) const;
  std::optional<double> opt_real(int col) const;
  std::vector<std::uint8_t> blob(int col) const;

  template <class T>
  T get(int col) const;

  const std::string& sql() const { return sql_; }
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  Error error(int rc) const;

  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;
};

template <> inline std::int64_t Statement::get<std::int64_t>(int c) const { return int64(c); }
template <> inline int Statement::get<int>(int c) const { return static_cast<int>(int64(c)); }
template <> inline bool Statement::get<bool>(int c) const { return int64(c) != 0; }
template <> inline double Statement::get<double>(int c) const { return real(c); }
template <> inline std::string Statement::get<std::string>(int c) const { return text(c); }
template <> inline std::optional<std::string> Statement::get<std::optional<std::string>>(int c) const { return opt_text(c); }
template <> inline std::optional<std::int64_t> Statement::get<std::optional<std::int64_t>>(int c) const { return opt_int64(c); }
template <> inline std::optional<double> Statement::get<std::optional<double>>(int c) const { return opt_real(c); }
template <> inline std::vector<std::uint8_t> Statement::get<std::vector<std::uint8_t>>(int c) const { return blob(c); }

class Connection;

// A statement lent by a connection's cache; it goes back, reset, when this ends.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&& o) noexcept;
  CachedStatement& operator=(CachedStatement&&) = delete;
  ~CachedStatement();
  Statement* operator->() { return &stmt_; }
  Statement& operator*() { return stmt_; }

 private:
  friend class Connection;
  struct Cache;
  CachedStatement(Cache* cache, Statement stmt) : cache_(cache), stmt_(std::move(stmt)) {}
  Cache* cache_;
  Statement stmt_;
};

struct OpenOptions {
  bool read_only = false;
  bool create = true;
};

class Connection {
 public:
  static constexpr std::size_t kDefaultCacheCapacity = 256;

  // Read-write (and create) unless told otherwise, URI file names allowed,
  // no SQLite-level mutex: a connection belongs to one thread at a time.
  static Result<Connection> open(const std::string& path, OpenOptions options = {});

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  void set_busy_timeout(std::chrono::milliseconds timeout);
  void set_cache_capacity(std::size_t capacity);

  // Runs one or more statements that return no rows.
  Result<void> execute_batch(std::string_view sql);
  Result<CachedStatement> prepare_cached(std::string_view sql);
  // A statement for one use, kept out of the cache.
  Result<Statement> prepare(std::string_view sql);

  // Runs one cached statement with its parameters; the rows it changed.
  template <class... A>
  Result<std::int64_t> execute(std::string_view sql, const A&... args) {
    auto st = TRY(prepare_cached(sql));
    TRY(st->bind_all(args...));
    return st->run();
  }

  // The first column of the first row, or none when there is no row.
  template <class T, class... A>
  Result<std::optional<T>> query_optional(std::string_view sql, const A&... args) {
    auto st = TRY(prepare_cached(sql));
    TRY(st->bind_all(args...));
    if (!TRY(st->step())) return std::optional<T>();
    return std::optional<T>(st->get<T>(0));
  }

  // The first column of the first row; an error when there is no row.
  template <class T, class... A>
  Result<T> query_one(std::string_view sql, const A&... args) {
    auto v = TRY(query_optional<T>(sql, args...));
    if (!v) return base::fail(QueryError::NoRows, std::string(kNoRowsText));
    return std::move(*v);
  }

  // True while a transaction is open on this connection.
  bool in_transaction() const;
  // The main database's file name as SQLite reports it; none for memory
  // databases, an empty name, or a name that isn't valid UTF-8.
  std::optional<std::string> filename() const;
  std::int64_t changes() const;
  // Every row changed on this connection since it opened.
  std::int64_t total_changes() const;
  std::int64_t last_insert_rowid() const;

  // An error value for result code `rc`, carrying SQLite's message.
  Error error(int rc) const;

  sqlite3* raw() const;

 private:
  struct State;
  explicit Connection(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Runs `body` (returning a Result) inside BEGIN IMMEDIATE … COMMIT. On any
// failure, or an exception, the transaction is rolled back (a failing
// rollback is ignored) and the first error is returned: nothing of it stays.
// Inside a caller's open transaction the body runs in a savepoint instead,
// undone alone on failure, so a caller may gather many such writes into one
// commit.
template <class F>
auto immediate_transaction(Connection& c, F&& body) -> std::invoke_result_t<F&> {
  const bool nested = c.in_transaction();
  TRY(c.execute_batch(nested ? "SAVEPOINT tolvar_nested" : "BEGIN IMMEDIATE"));
  struct Rollback {
    Connection& c;
    bool nested;
    bool armed = true;
    ~Rollback() {
      if (!armed || !c.in_transaction()) return;
      (void)c.execute_batch(nested ? "ROLLBACK TO tolvar_nested; RELEASE tolvar_nested" : "ROLLBACK");
    }
  } guard{c, nested};
  auto r = body();
  if (!r) return r;
  TRY(c.execute_batch(nested ? "RELEASE tolvar_nested" : "COMMIT"));
  guard.armed = false;
  return r;
}

namespace detail {
// Binds the leading arguments that the statement has parameters for, so two
// statements can share one numbered argument list (?1 … ?n).
template <class... A>
Result<void> bind_leading(Statement& st, const A&... args) {
  const int n = st.parameter_count();
  int i = 0;
  Result<void> r;
  ((r = (r && ++i <= n) ? st.bind(i, args) : r), ...);
  return r;
}
}  // namespace detail

// Writes a row that syncs between devices: `update_sql` (which changes the
// row only where its value differs) and then `insert_sql` (an INSERT … SELECT
// guarded by WHERE NOT EXISTS on the key), both given the same numbered
// arguments. Never INSERT OR REPLACE: a replace would lose the row's other
// columns and look like a new row to the other devices. Runs inside the
// caller's transaction when one is open, else in its own. True when either
// statement changed a row.
template <class... A>
Result<bool> update_then_insert(Connection& c, std::string_view update_sql, std::string_view insert_sql,
                                const A&... args) {
  auto write = [&]() -> Result<bool> {
    std::int64_t changed = 0;
    {
      auto st = TRY(c.prepare_cached(update_sql));
      TRY(detail::bind_leading(*st, args...));
      changed += TRY(st->run());
    }
    {
      auto st = TRY(c.prepare_cached(insert_sql));
      TRY(detail::bind_leading(*st, args...));
      changed += TRY(st->run());
    }
    return changed > 0;
  };
  if (c.in_transaction()) return write();
  return immediate_transaction(c, write);
}

}  // namespace tolvar::core::sql
