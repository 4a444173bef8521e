#pragma once
// The library database's tables as SQL batches, and what follows from them.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar::core::store {

// The schema version this program writes into PRAGMA user_version.
inline constexpr int kSchemaVersion = 11;

// The main schema batch: every table and index with IF NOT EXISTS, so running
// it again changes nothing.
extern const std::string_view kMainSchema;
// The album-merge batch, run right after the added columns.
extern const std::string_view kAlbumMergeSchema;

// The clean-slate tables, created by every clean-slate operation.
extern const std::string_view kCleanSlateSchema;

// Tables that their users create on first use, each before its first read
// or write.
extern const std::string_view kLookupRetrySchema;
extern const std::string_view kHandsoffSharedSchema;
extern const std::string_view kAlbumFoundSchema;
extern const std::string_view kAlbumLookupSchema;
extern const std::string_view kMutantCaptureSchema;
extern const std::string_view kReleaseRejectSchema;
extern const std::string_view kPlaysBarSchema;
// tolvar_tag, tolvar_tag_fetch and tolvar_tag_state, together.
extern const std::string_view kTolvarTagSchema;
extern const std::string_view kUploadRefusedSchema;
extern const std::string_view kPlaycountFileSchema;
// share_lookup and share_link, together.
extern const std::string_view kShareLinkSchema;
extern const std::string_view kListensOutSchema;

// A column that later versions added to a table of the main batch.
struct AddedColumn {
  std::string_view table;
  std::string_view column;
  std::string_view declared_type;
};
std::span<const AddedColumn> added_columns();

// Every table name that follows "CREATE TABLE IF NOT EXISTS " in `batch`.
std::vector<std::string> tables_created_by(std::string_view batch);
// The tables a prepared library must hold: those of both batches above.
const std::vector<std::string>& expected_tables();

}  // namespace tolvar::core::store
