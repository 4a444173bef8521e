#pragma once
// A fresh library in a temporary folder, and quick ways to put rows in it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/store/store.h"
#include "core/testing/temp_dir.h"

namespace tolvar::testing {

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    auto s = core::store::Store::open(dir_ / "library.db");
    if (!s) ADD_FAILURE() << s.error().chain();
    store_.emplace(std::move(*s));
  }

  core::store::Store& store() { return *store_; }
  const TempDir& dir() const { return dir_; }

  std::int64_t add_track(const std::string& path, const std::string& status = "new", std::int64_t size = 1,
                         std::int64_t mtime = 1) {
    auto r = store().db().execute("INSERT INTO tracks (path, size, mtime, status) VALUES (?1, ?2, ?3, ?4)", path, size,
                                  mtime, status);
    if (!r) ADD_FAILURE() << r.error().chain();
    return store().db().last_insert_rowid();
  }

  std::int64_t count(const std::string& sql) {
    auto r = store().db().query_one<std::int64_t>(sql);
    if (!r) ADD_FAILURE() << r.error().chain();
    return r.value_or(-1);
  }

  // "field|old|new|at" of every edits row, oldest first.
  std::vector<std::string> edit_rows() {
    std::vector<std::string> out;
    auto st = store().db().prepare("SELECT field, old, new, at FROM edits ORDER BY id");
    if (!st) ADD_FAILURE() << st.error().chain();
    while (st && st->step().value_or(false)) {
      out.push_back(st->text(0) + '|' + st->opt_text(1).value_or("NULL") + '|' + st->opt_text(2).value_or("NULL") +
                    '|' + std::to_string(st->int64(3)));
    }
    return out;
  }

  std::string text(const std::string& sql) {
    auto r = store().db().query_optional<std::optional<std::string>>(sql);
    if (!r) ADD_FAILURE() << r.error().chain();
    if (!r || !*r || !**r) return "NULL";
    return ***r;
  }

 private:
  TempDir dir_;
  std::optional<core::store::Store> store_;
};

}  // namespace tolvar::testing
