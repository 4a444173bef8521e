#include "platform/alsa/fake_host.h"

#include <algorithm>
#include <cmath>

namespace tolvar::platform::alsa {

void FakeSink::append(std::unique_ptr<AudioSource> source) {
  std::lock_guard lock(mutex_);
  if (source) queue_.push_back(std::move(source));
}
void FakeSink::play() {
  std::lock_guard lock(mutex_);
  paused_ = false;
}
void FakeSink::pause() {
  std::lock_guard lock(mutex_);
  paused_ = true;
}
bool FakeSink::is_paused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}
void FakeSink::set_volume(float volume) {
  std::lock_guard lock(mutex_);
  volume_ = volume;
}
float FakeSink::volume() const {
  std::lock_guard lock(mutex_);
  return volume_;
}
void FakeSink::stop() {
  std::lock_guard lock(mutex_);
  queue_.clear();
  frames_ = 0;
}
bool FakeSink::empty() const {
  std::lock_guard lock(mutex_);
  return queue_.empty();
}
std::chrono::nanoseconds FakeSink::position() const {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::chrono::nanoseconds(0);
  const double seconds = static_cast<double>(frames_) / std::max<std::uint32_t>(queue_.front()->rate(), 1);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}
base::Result<void> FakeSink::try_seek(std::chrono::nanoseconds position) {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return base::fail("nothing to seek in");
  const double seconds = std::chrono::duration<double>(position).count();
  TRY(queue_.front()->seek(seconds));
  frames_ = static_cast<std::uint64_t>(std::llround(seconds * queue_.front()->rate()));
  return {};
}

std::vector<float> FakeSink::pull(std::size_t frames) {
  std::lock_guard lock(mutex_);
  std::vector<float> out;
  while (frames > 0 && !paused_ && !queue_.empty()) {
    AudioSource& head = *queue_.front();
    const std::size_t channels = head.channels();
    std::vector<float> block(frames * channels);
    const std::size_t got = head.read(block);
    for (std::size_t i = 0; i < got * channels; ++i) out.push_back(block[i] * volume_);
    frames_ += got;
    frames -= got;
    if (got == 0) {
      queue_.erase(queue_.begin());
      frames_ = 0;
    }
  }
  return out;
}

std::vector<float> FakeSink::pull_all(std::size_t limit) {
  std::vector<float> out;
  std::size_t pulled = 0;
  while (!empty() && pulled < limit && !is_paused()) {
    const auto part = pull(4096);
    pulled += 4096;
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

void FakeSink::fire(StreamError error) const {
  if (on_error_) on_error_(error);
}
bool FakeSink::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}
std::size_t FakeSink::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}
std::uint32_t FakeSink::channels() const {
  std::lock_guard lock(mutex_);
  return queue_.empty() ? 0 : queue_.front()->channels();
}
void FakeSink::mark_closed() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

namespace {
class FakeStream final : public OutputStream {
 public:
  explicit FakeStream(std::shared_ptr<FakeSink> sink) : sink_(std::move(sink)) {}
  ~FakeStream() override { sink_->mark_closed(); }
  std::shared_ptr<Sink> sink() override { return sink_; }

 private:
  std::shared_ptr<FakeSink> sink_;
};
}  // namespace

void FakeHost::set_devices(std::vector<OutputDevice> devices) {
  std::lock_guard lock(mutex_);
  devices_ = std::move(devices);
}
void FakeHost::set_default(std::optional<OutputDevice> device) {
  std::lock_guard lock(mutex_);
  default_ = std::move(device);
}
void FakeHost::fail_open(const std::string& id, std::string error) {
  std::lock_guard lock(mutex_);
  failing_[id] = std::move(error);
}
void FakeHost::allow_open(const std::string& id) {
  std::lock_guard lock(mutex_);
  failing_.erase(id);
}
void FakeHost::set_list_fails(bool fails) {
  std::lock_guard lock(mutex_);
  list_fails_ = fails;
}
std::vector<std::shared_ptr<FakeSink>> FakeHost::sinks() const {
  std::lock_guard lock(mutex_);
  return sinks_;
}
std::shared_ptr<FakeSink> FakeHost::last_sink() const {
  std::lock_guard lock(mutex_);
  return sinks_.empty() ? nullptr : sinks_.back();
}

base::Result<std::vector<OutputDevice>> FakeHost::output_devices() {
  std::lock_guard lock(mutex_);
  if (list_fails_) return base::fail("no sound system");
  return devices_;
}
std::optional<OutputDevice> FakeHost::default_output_device() {
  std::lock_guard lock(mutex_);
  return default_;
}
base::Result<std::unique_ptr<OutputStream>> FakeHost::open_stream(const std::string& id, ErrorCallback on_error) {
  std::lock_guard lock(mutex_);
  if (auto it = failing_.find(id); it != failing_.end()) return base::fail(it->second);
  auto sink = std::make_shared<FakeSink>(id, std::move(on_error));
  sinks_.push_back(sink);
  return std::unique_ptr<OutputStream>(std::make_unique<FakeStream>(std::move(sink)));
}
base::Result<std::unique_ptr<OutputStream>> FakeHost::open_fallback_stream() {
  std::lock_guard lock(mutex_);
  if (auto it = failing_.find(""); it != failing_.end()) return base::fail(it->second);
  auto sink = std::make_shared<FakeSink>("(fallback)", ErrorCallback{});
  sinks_.push_back(sink);
  return std::unique_ptr<OutputStream>(std::make_unique<FakeStream>(std::move(sink)));
}

}  // namespace tolvar::platform::alsa
