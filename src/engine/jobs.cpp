#include "engine/jobs.h"

#include <array>

namespace tolvar::engine {

namespace {

struct KindRow {
  const char* label;
  bool edit_thread;
  bool pending;
  bool save;
  bool abandonable;
  bool skipped_when_closing;
  bool long_job;
  bool file_write_lock;
};

// One row per kind, in kind order.
constexpr std::array<KindRow, std::variant_size_v<Job::Data>> kKinds{{
    // label            edit   pending save   abandon skip   long   lock
    {"build",           false, true,   false, true,   true,  true,  false},  // 0
    {"scan",            false, true,   false, true,   true,  true,  false},  // 1
    {"add file",        false, true,   false, false,  false, true,  false},  // 2
    {"play",            true,  false,  false, false,  false, false, false},  // 3
    {"details",         false, true,   false, true,   true,  false, false},  // 4
    {"edit",            true,  false,  false, false,  false, false, false},  // 5
    {"rescan",          false, true,   false, true,   true,  true,  false},  // 6
    {"fetch now",       false, true,   false, true,   true,  true,  false},  // 7
    {"compare albums",  false, false,  false, true,   true,  false, false},  // 8
    {"reprocess",       false, true,   false, true,   true,  true,  true},   // 9
    {"save and file",   false, true,   true,  false,  false, false, true},   // 10
    {"merge",           false, true,   true,  false,  false, false, true},   // 11
    {"unmerge",         false, true,   true,  false,  false, false, true},   // 12
    {"tolvar tags",     false, true,   false, true,   false, false, false},  // 13
    {"placed",          false, true,   false, true,   true,  false, false},  // 14
    {"other",           false, true,   false, true,   false, false, false},  // 15 re-embed
    {"other",           true,  false,  false, false,  false, false, false},  // 16 flush
}};

const KindRow* row(std::uint8_t kind) { return kind < kKinds.size() ? &kKinds[kind] : nullptr; }

}  // namespace

std::pair<FlushReply, FlushReply::Receiver> FlushReply::make() {
  auto channel = std::make_shared<base::Channel<std::monostate>>();
  FlushReply reply;
  reply.channel_ = channel;
  return {std::move(reply), std::move(channel)};
}

void FlushReply::answer() {
  if (channel_) channel_->send(std::monostate{});
  close();
}

void FlushReply::close() {
  if (channel_) channel_->close();
  channel_.reset();
}

const char* job_label(std::uint8_t kind) {
  const KindRow* r = row(kind);
  return r ? r->label : "other";
}
bool runs_on_edit_thread(std::uint8_t kind) { return row(kind) && row(kind)->edit_thread; }
bool counts_as_pending(std::uint8_t kind) { return row(kind) && row(kind)->pending; }
bool counts_as_save(std::uint8_t kind) { return row(kind) && row(kind)->save; }
bool abandonable(std::uint8_t kind) { return row(kind) && row(kind)->abandonable; }
bool skipped_when_closing(std::uint8_t kind) { return row(kind) && row(kind)->skipped_when_closing; }
bool long_job(std::uint8_t kind) { return row(kind) && row(kind)->long_job; }
bool holds_file_write_lock(std::uint8_t kind) { return row(kind) && row(kind)->file_write_lock; }

struct JobSender::Side {
  std::shared_ptr<base::Channel<Job>> channel;
  Side(const Side&) = delete;
  Side& operator=(const Side&) = delete;
  explicit Side(std::shared_ptr<base::Channel<Job>> c) : channel(std::move(c)) {}
  // The last sender gone: the receiver drains what is queued, then ends.
  ~Side() { channel->close(); }
};

bool JobSender::send(Job job) const {
  if (!side_) return false;
  return side_->channel->send(std::move(job));
}

JobReceiver::~JobReceiver() {
  if (channel_) channel_->close();
}

JobReceiver& JobReceiver::operator=(JobReceiver&& other) noexcept {
  if (this != &other) {
    if (channel_) channel_->close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

std::optional<Job> JobReceiver::recv() { return channel_ ? channel_->recv() : std::nullopt; }
std::optional<Job> JobReceiver::try_recv() { return channel_ ? channel_->try_recv() : std::nullopt; }

std::pair<JobSender, JobReceiver> job_channel() {
  auto channel = std::make_shared<base::Channel<Job>>();
  JobSender sender;
  sender.side_ = std::make_shared<JobSender::Side>(channel);
  JobReceiver receiver;
  receiver.channel_ = std::move(channel);
  return {std::move(sender), std::move(receiver)};
}

}  // namespace tolvar::engine
