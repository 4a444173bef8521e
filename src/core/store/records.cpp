#include "core/store/records.h"

#include <array>
#include <utility>

#include "base/file_meta.h"

namespace tolvar::core::store {

namespace {
constexpr std::array<std::pair<TrackStatus, std::string_view>, 8> kStatusTexts = {{
    {TrackStatus::New, "new"},
    {TrackStatus::Embedded, "embedded"},
    {TrackStatus::Identified, "identified"},
    {TrackStatus::Unidentified, "unidentified"},
    {TrackStatus::Tagged, "tagged"},
    {TrackStatus::Error, "error"},
    {TrackStatus::Remote, "remote"},
    {TrackStatus::Missing, "missing"},
}};
}  // namespace

std::string_view status_text(TrackStatus s) {
  for (const auto& [status, text] : kStatusTexts)
    if (status == s) return text;
  return {};
}

std::optional<TrackStatus> parse_status(std::string_view text) {
  for (const auto& [status, t] : kStatusTexts)
    if (t == text) return status;
  return std::nullopt;
}

FileStamp file_stamp(const base::FileMeta& meta) {
  FileStamp stamp;
  stamp.size = meta.size;
  if (meta.modified && meta.modified->seconds >= 0) stamp.mtime_ms = meta.modified->millis();
  if (meta.born && meta.born->seconds >= 0) stamp.born_ms = meta.born->millis();
  return stamp;
}

}  // namespace tolvar::core::store
