#include "core/store/sqlite.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "base/text.h"

namespace tolvar::core::sql {

namespace {
Error sqlite_error(int rc, const char* message) {
  return Error(static_cast<SqliteCode>(rc), message != nullptr ? message : sqlite3_errstr(rc));
}
}  // namespace

// ---- Statement --------------------------------------------------------------

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(o.stmt_, nullptr);
    sql_ = std::move(o.sql_);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Error Statement::error(int rc) const {
  sqlite3* db = sqlite3_db_handle(stmt_);
  // The connection's message belongs to the latest failure only when its
  // code matches; otherwise fall back to the code's generic text.
  const char* msg = (db != nullptr && (sqlite3_extended_errcode(db) & 0xff) == (rc & 0xff)) ? sqlite3_errmsg(db)
                                                                                            : sqlite3_errstr(rc);
  return sqlite_error(rc, msg);
}

Result<void> Statement::bind(int index, std::int64_t v) {
  int rc = sqlite3_bind_int64(stmt_, index, v);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Result<void> Statement::bind(int index, double v) {
  int rc = sqlite3_bind_double(stmt_, index, v);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Result<void> Statement::bind(int index, std::string_view v) {
  int rc = sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Result<void> Statement::bind(int index, Blob v) {
  // A zero-length blob must still be a blob, not NULL.
  static const std::uint8_t kEmpty = 0;
  const void* data = v.empty() ? &kEmpty : v.data();
  int rc = sqlite3_bind_blob64(stmt_, index, data, v.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Result<void> Statement::bind(int index, std::nullopt_t) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error e = error(rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(e));
}

Result<std::int64_t> Statement::run() {
  while (TRY(step())) {
  }
  return sqlite3_changes64(sqlite3_db_handle(stmt_));
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
std::int64_t Statement::int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::real(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Statement::text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (p == nullptr) return {};
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Statement::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

std::optional<std::int64_t> Statement::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}

std::optional<double> Statement::opt_real(int col) const {
  if (is_null(col)) return std::nullopt;
  return real(col);
}

std::vector<std::uint8_t> Statement::blob(int col) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  const int n = sqlite3_column_bytes(stmt_, col);
  if (p == nullptr || n <= 0) return {};
  return std::vector<std::uint8_t>(p, p + n);
}

// ---- Statement cache --------------------------------------------------------

// Least recently used statements at the back. A statement is taken out while
// it is lent, so eviction can never pull one from under its user.
struct CachedStatement::Cache {
  std::size_t capacity = Connection::kDefaultCacheCapacity;
  std::list<Statement> lru;
  std::unordered_map<std::string_view, std::list<Statement>::iterator> by_sql;

  std::optional<Statement> take(std::string_view sql) {
    auto it = by_sql.find(sql);
    if (it == by_sql.end()) return std::nullopt;
    auto node = it->second;
    by_sql.erase(it);
    Statement st = std::move(*node);
    lru.erase(node);
    return st;
  }

  void give_back(Statement st) {
    st.reset();
    if (capacity == 0 || by_sql.contains(st.sql())) return;  // a twin is cached already
    lru.push_front(std::move(st));
    by_sql.emplace(lru.front().sql(), lru.begin());
    trim();
  }

  void trim() {
    while (lru.size() > capacity) {
      by_sql.erase(lru.back().sql());
      lru.pop_back();
    }
  }

  void clear() {
    by_sql.clear();
    lru.clear();
  }
};

CachedStatement::CachedStatement(CachedStatement&& o) noexcept
    : cache_(std::exchange(o.cache_, nullptr)), stmt_(std::move(o.stmt_)) {}

CachedStatement::~CachedStatement() {
  if (cache_ != nullptr && stmt_.raw() != nullptr) cache_->give_back(std::move(stmt_));
}

// ---- Connection -------------------------------------------------------------

struct Connection::State {
  sqlite3* db = nullptr;
  CachedStatement::Cache cache;

  ~State() {
    cache.clear();  // statements first, so the close below finds none open
    if (db != nullptr) sqlite3_close_v2(db);
  }
};

Connection::Connection(std::unique_ptr<State> state) : state_(std::move(state)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

Result<Connection> Connection::open(const std::string& path, OpenOptions options) {
  if (path.find('\0') != std::string::npos) {
    return base::fail(SqliteCode(SQLITE_CANTOPEN), fmt::format("unable to open database file: {:?}", path));
  }
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  flags |= options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (options.create && !options.read_only) flags |= SQLITE_OPEN_CREATE;
  auto state = std::make_unique<State>();
  int rc = sqlite3_open_v2(path.c_str(), &state->db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error e = sqlite_error(rc, state->db != nullptr ? sqlite3_errmsg(state->db) : nullptr);
    return std::unexpected(e.context(fmt::format("opening {}", path)));
  }
  sqlite3_extended_result_codes(state->db, 1);
  return Connection(std::move(state));
}

void Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  sqlite3_busy_timeout(state_->db, static_cast<int>(timeout.count()));
}

void Connection::set_cache_capacity(std::size_t capacity) {
  state_->cache.capacity = capacity;
  state_->cache.trim();
}

Error Connection::error(int rc) const {
  const char* msg = ((sqlite3_extended_errcode(state_->db) & 0xff) == (rc & 0xff)) ? sqlite3_errmsg(state_->db)
                                                                                     : sqlite3_errstr(rc);
  return sqlite_error(rc, msg);
}

Result<void> Connection::execute_batch(std::string_view sql) {
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(state_->db, text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    Error e = sqlite_error(rc, msg != nullptr ? msg : sqlite3_errmsg(state_->db));
    sqlite3_free(msg);
    return std::unexpected(std::move(e));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(state_->db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                              &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  if (stmt == nullptr) return base::fail(fmt::format("no statement in {:?}", sql));
  return Statement(stmt, std::string(sql));
}

Result<CachedStatement> Connection::prepare_cached(std::string_view sql) {
  if (auto st = state_->cache.take(sql)) return CachedStatement(&state_->cache, std::move(*st));
  auto st = TRY(prepare(sql));
  return CachedStatement(&state_->cache, std::move(st));
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(state_->db) == 0; }

std::optional<std::string> Connection::filename() const {
  const char* name = sqlite3_db_filename(state_->db, "main");
  if (name == nullptr || *name == '\0') return std::nullopt;
  std::string s(name);
  // A name that isn't valid UTF-8 can't be handed on as text reliably.
  if (!base::is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::int64_t Connection::changes() const { return sqlite3_changes64(state_->db); }
std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(state_->db); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(state_->db); }
sqlite3* Connection::raw() const { return state_->db; }

}  // namespace tolvar::core::sql
