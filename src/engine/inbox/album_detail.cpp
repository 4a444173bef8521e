#include "engine/inbox/album_detail.h"

#include <chrono>
#include <cmath>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/inbox/listing.h"
#include "engine/inbox/tallies.h"
#include "engine/tags/review_label.h"

namespace tolvar::engine::inbox {

namespace fs = std::filesystem;

namespace {

std::string upper_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  for (auto& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

std::string megabytes(std::uint64_t bytes) { return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6); }

}  // namespace

std::string khz_text(std::uint32_t rate) {
  std::string text = fmt::format("{:.1f}", static_cast<double>(rate) / 1000.0);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

std::string audio_summary(const core::analysis::AudioProbe& probe) {
  std::vector<std::string> parts{probe.codec};
  if (probe.bitrate_kbps) parts.push_back(fmt::format("{} kbps", *probe.bitrate_kbps));
  if (probe.sample_rate) {
    parts.push_back(probe.bit_depth ? fmt::format("{} kHz / {}-bit", khz_text(*probe.sample_rate), *probe.bit_depth)
                                    : fmt::format("{} kHz", khz_text(*probe.sample_rate)));
  }
  parts.push_back(megabytes(probe.size));
  const auto secs = static_cast<std::int64_t>(std::llround(probe.duration));
  parts.push_back(fmt::format("{}:{:02}", secs / 60, secs % 60));
  return fmt::format("{}", fmt::join(parts, " · "));
}

std::string file_format_line(const fs::path& path) {
  if (auto probe = core::analysis::audio_probe(path)) return audio_summary(*probe);
  std::string line = upper_extension(path);
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (!ec) line += " · " + megabytes(size);
  return line;
}

std::string formats_text(std::uint64_t bytes, const std::vector<std::string>& extensions) {
  constexpr std::uint64_t kGiB = 1073741824;
  std::string text = bytes < kGiB ? fmt::format("{} MB", bytes / 1048576)
                                  : fmt::format("{:.1f} GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
  std::map<std::string, std::size_t> counts;
  for (const auto& e : extensions) ++counts[e];
  std::vector<std::string> kinds;
  for (const auto& [ext, n] : counts) kinds.push_back(fmt::format("{} {}", n, ext));
  return text + " · " + fmt::format("{}", fmt::join(kinds, " + "));
}

std::string age_text(std::chrono::seconds elapsed) {
  const auto s = elapsed.count();
  if (s < 3600) return "Just now";
  if (s < 86400) return fmt::format("{} h ago", s / 3600);
  return fmt::format("{} days ago", s / 86400);
}

std::string quality_text(const core::analysis::AudioProbe& probe) {
  if (probe.bit_depth && probe.sample_rate) {
    const double khz = std::round(static_cast<double>(*probe.sample_rate) / 100.0) / 10.0;
    std::string rate = fmt::format("{}", khz);
    return fmt::format("{}-bit / {} kHz", *probe.bit_depth, rate);
  }
  if (probe.bitrate_kbps) return fmt::format("{} · {} kbps", probe.codec, *probe.bitrate_kbps);
  return probe.codec;
}

std::optional<fs::path> common_folder(const std::vector<fs::path>& files) {
  if (files.empty()) return std::nullopt;
  fs::path folder = files.front().parent_path();
  for (;;) {
    bool all = true;
    for (const auto& f : files) {
      if (!base::path_inside(f, folder)) {
        all = false;
        break;
      }
    }
    if (all) return folder;
    if (!folder.has_parent_path() || folder.parent_path() == folder) return std::nullopt;
    folder = folder.parent_path();
  }
}

std::string album_sub_text(const InboxState& state, const AlbumGroup& group) {
  std::size_t rows = 0;
  for (const auto& d : group.discs) rows += d.rows.size();
  const std::size_t n = std::max(group.track_ids.size(), rows);
  const std::string tracks = n == 1 ? "1 track" : fmt::format("{} tracks", n);
  if (group.kind == GroupKind::unscanned) {
    return fmt::format("{} · no match yet", n == 1 ? std::string("1 file") : fmt::format("{} files", n));
  }
  if (group.kind != GroupKind::album) return tracks;
  std::vector<std::string> parts;
  if (!group.artist.empty()) parts.push_back(group.artist);
  if (auto it = state.years.find(group.key); it != state.years.end()) parts.push_back(std::to_string(it->second));
  if (!group.discs.empty() && group.discs.front().number != 0) parts.push_back(fmt::format("{} discs", group.discs.size()));
  parts.push_back(tracks);
  return fmt::format("{}", fmt::join(parts, " · "));
}

std::optional<AlbumDetail> build_album_detail(const InboxState& state, const std::string& key) {
  auto group = std::find_if(state.groups.begin(), state.groups.end(), [&](const AlbumGroup& g) { return g.key == key; });
  if (group == state.groups.end()) return std::nullopt;
  AlbumDetail detail;
  detail.key = group->key;
  detail.title = group->title;
  std::vector<fs::path> files;
  for (auto id : group->track_ids) {
    auto row = std::find_if(state.rows.begin(), state.rows.end(), [id](const InboxRow& r) { return r.id == id; });
    if (row != state.rows.end()) files.emplace_back(row->path);
  }
  const auto folder = common_folder(files);
  std::uint64_t total = 0;
  std::optional<fs::file_time_type> oldest;
  std::vector<std::string> extensions;
  for (const auto& f : files) {
    std::error_code ec;
    const auto size = fs::file_size(f, ec);
    if (!ec) total += size;
    const auto time = fs::last_write_time(f, ec);
    if (!ec && (!oldest || time < *oldest)) oldest = time;
    std::string ext = upper_extension(f);
    extensions.push_back(ext.empty() ? "?" : ext);
  }
  detail.formats = formats_text(total, extensions);
  if (oldest) {
    const auto when = std::chrono::file_clock::to_sys(*oldest);
    const auto now = base::clock().now();
    if (when <= now) detail.age = age_text(std::chrono::duration_cast<std::chrono::seconds>(now - when));
  }
  if (!files.empty()) {
    if (auto probe = core::analysis::audio_probe(files.front())) detail.quality = quality_text(*probe);
  }
  detail.sub = album_sub_text(state, *group);
  if (folder) {
    detail.folder = base::path_text(*folder);
    detail.folder_label = inbox::folder_label(*folder);
  }
  if (group->kind == GroupKind::album) {
    if (auto it = state.album_issues.find(key); it != state.album_issues.end()) {
      for (const auto& issue : it->second) {
        auto label = tags::review_label({issue.kind, issue.track_ids.size(), issue.named});
        if (label.label.empty()) break;
        detail.todo_lines.emplace_back(std::move(label.label), std::move(label.link));
      }
    }
    detail.todo = static_cast<std::uint32_t>(album_todo_count(state, key));
  }
  detail.movable = group->kind == GroupKind::album && !group->track_ids.empty();
  return detail;
}

}  // namespace tolvar::engine::inbox
