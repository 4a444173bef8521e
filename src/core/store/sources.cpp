#include "core/store/sources.h"

namespace tolvar::core::store {

Result<void> Store::recount_sources() {
  std::vector<std::int64_t> ids;
  {
    auto st = TRY(db_.prepare_cached("SELECT id FROM tracks"));
    while (TRY(st->step())) ids.push_back(st->int64(0));
  }
  return sql::immediate_transaction(db_, [&]() -> Result<void> {
    static const std::string kUpdate =
        std::string("UPDATE tracks SET source_count = ") + std::string(kSourceCountQuery) + " WHERE id = ?1";
    for (auto id : ids) TRY(db_.execute(kUpdate, id));
    return {};
  });
}

}  // namespace tolvar::core::store
