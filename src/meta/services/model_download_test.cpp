#include "meta/services/model_download.h"

#include <condition_variable>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/env.h"
#include "base/sha256_file.h"
#include "base/testing/files.h"
#include "core/testing/temp_dir.h"
#include "meta/testing/fake_server.h"

namespace tolvar::meta::services {
namespace {

namespace fs = std::filesystem;
using core::models::ModelFile;
using test_support::read_file;
using test_support::write_file;

std::string bytes_of(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
  return s;
}

// How the server answers the first request for a file; later ones are plain.
enum class Serve { Plain, IgnoreRange, CutHalfway, WrongBytes, TooLong, NotFound, StallHalfway };

// Three small model files on a local server that honours "bytes=N-" ranges
// (unless told not to) and can misbehave once.
class ModelDownloadTest : public ::testing::Test {
 protected:
  ModelDownloadTest() {
    files_ = {{"audio.onnx", bytes_of(150'000, 'a')}, {"text.onnx", bytes_of(90'000, 'b')},
              {"tok.json", bytes_of(1'000, 'c')}};
    for (const auto& [name, bytes] : files_) {
      write_file(scratch_ / name, bytes);
      rows_.push_back({name, bytes.size(), *base::sha256_file(scratch_ / name)});
    }
    // Tables order: audio, text, tok.
    std::sort(rows_.begin(), rows_.end(), [](const auto& a, const auto& b) { return a.size > b.size; });
  }
  ~ModelDownloadTest() override {
    {
      std::lock_guard lock(lock_);
      released_ = true;
    }
    wake_.notify_all();
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.path.substr(req.path.rfind('/') + 1);
    Serve mode = Serve::Plain;
    {
      std::lock_guard lock(lock_);
      ranges_.push_back(req.get_header_value("Range"));
      if (auto it = once_.find(name); it != once_.end()) {
        mode = it->second;
        once_.erase(it);
      }
    }
    const auto file = files_.find(name);
    if (file == files_.end() || mode == Serve::NotFound) {
      res.status = 404;
      return;
    }
    std::string body = file->second;
    if (mode == Serve::WrongBytes) body[body.size() / 2] ^= 1;
    if (mode == Serve::TooLong) body += "extra";
    std::size_t from = 0;
    const std::string range = req.get_header_value("Range");
    res.status = 200;
    if (mode != Serve::IgnoreRange && range.rfind("bytes=", 0) == 0) {
      from = std::stoul(range.substr(6));
      res.status = 206;
      res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", from, body.size() - 1, body.size()));
    }
    body = body.substr(from);
    // Sent chunked, so the server library leaves the status and body as set.
    res.set_chunked_content_provider("application/octet-stream",
                                     [this, body, mode](std::size_t, httplib::DataSink& sink) {
                                       const std::size_t half = body.size() / 2;
                                       if (mode == Serve::CutHalfway || mode == Serve::StallHalfway) {
                                         sink.write(body.data(), half);
                                         if (mode == Serve::CutHalfway) return false;
                                         std::unique_lock lock(lock_);
                                         wake_.wait(lock, [this] { return released_; });
                                         return false;
                                       }
                                       sink.write(body.data(), body.size());
                                       sink.done();
                                       return true;
                                     });
  }

  void misbehave_once(const std::string& name, Serve mode) {
    std::lock_guard lock(lock_);
    once_[name] = mode;
  }
  std::vector<std::string> ranges() {
    std::lock_guard lock(lock_);
    return ranges_;
  }
  base::Result<bool> run(const std::string& base, const ModelProgress& report = {}) {
    return download_models(models_, base, rows_, stop_, report);
  }
  void expect_all_in_place() {
    for (const auto& [name, bytes] : files_) {
      EXPECT_EQ(read_file(models_ / name), bytes) << name;
      EXPECT_FALSE(fs::exists(models_ / (name + ".part"))) << name;
    }
  }

  tolvar::testing::TempDir scratch_;
  tolvar::testing::TempDir dir_;
  fs::path models_ = dir_ / "models";
  std::map<std::string, std::string> files_;
  std::vector<ModelFile> rows_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::condition_variable wake_;
  bool released_ = false;
  std::map<std::string, Serve> once_;
  std::vector<std::string> ranges_;
  testing::FakeServer server_{[this](const httplib::Request& req, httplib::Response& res) { serve(req, res); }};
};

TEST_F(ModelDownloadTest, PartialFilesAreResumedRestartedOrDroppedAsTheirLengthAndAnswerSay) {
  struct Case {
    std::string what;
    std::string part;  // the audio model's partial file before the call; none when empty
    Serve serve;
    std::string range;  // the Range header of the audio model's request
    std::uint64_t first_report;
  };
  const std::string audio = files_["audio.onnx"];
  const std::vector<Case> cases = {
      {"fresh", "", Serve::Plain, "", 0},
      {"resumed with 206", audio.substr(0, 40'000), Serve::Plain, "bytes=40000-", 40'000},
      {"200 ignoring the range starts over", std::string(40'000, 'z'), Serve::IgnoreRange, "bytes=40000-", 0},
      {"longer than the model: dropped", audio + "zz", Serve::Plain, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(models_);
    const auto before = ranges().size();
    if (!c.part.empty()) write_file(models_ / "audio.onnx.part", c.part);
    misbehave_once("audio.onnx", c.serve);
    std::vector<std::pair<std::string, std::uint64_t>> reports;
    const auto got = run(server_.base_url() + "//", [&](std::string_view name, std::uint64_t done) {
      reports.emplace_back(std::string(name), done);
    });
    ASSERT_TRUE(got) << got.error().chain();
    EXPECT_TRUE(*got);
    expect_all_in_place();
    const auto seen = ranges();
    ASSERT_EQ(seen.size(), before + 3);
    EXPECT_EQ(seen[before], c.range);
    EXPECT_EQ(seen[before + 1], "");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().first, "audio.onnx");
    EXPECT_EQ(reports.front().second, c.first_report);
    EXPECT_EQ(reports.back(), (std::pair<std::string, std::uint64_t>{"tok.json", 1'000}));
  }
  // Everything in place: no request at all.
  const auto before = server_.hits();
  const auto again = run(server_.base_url());
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);
  EXPECT_EQ(server_.hits(), before);
}

TEST_F(ModelDownloadTest, BadAnswersFailTheModelAndNeverTakeItsName) {
  struct Case {
    Serve serve;
    std::string error;
    bool part_stays;
  };
  const std::vector<Case> cases = {
      {Serve::NotFound, "download text.onnx: HTTP 404 from ", false},
      {Serve::CutHalfway, "download text.onnx: request to ", true},
      // What came before the extra bytes is kept, as for a cut answer.
      {Serve::TooLong, "download text.onnx: the answer from ", true},
      {Serve::WrongBytes, "download text.onnx: hash mismatch for text.onnx (got ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    fs::remove_all(models_);
    misbehave_once("text.onnx", c.serve);
    const auto got = run(server_.base_url());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().chain().rfind(c.error, 0), 0u) << got.error().chain();
    EXPECT_TRUE(fs::exists(models_ / "audio.onnx"));  // verified before it: kept
    EXPECT_FALSE(fs::exists(models_ / "text.onnx"));
    EXPECT_FALSE(fs::exists(models_ / "tok.json"));
    EXPECT_EQ(fs::exists(models_ / "text.onnx.part"), c.part_stays);
    if (c.serve == Serve::WrongBytes) {
      const auto text = got.error().chain();
      EXPECT_EQ(text.size(), std::string("download text.onnx: hash mismatch for text.onnx (got )").size() + 64);
    }
    // The next attempt carries on from what is there.
    const auto before = ranges().size();
    const auto kept = c.part_stays ? fs::file_size(models_ / "text.onnx.part") : 0;
    EXPECT_LT(kept, 90'000u);
    ASSERT_TRUE(run(server_.base_url()));
    expect_all_in_place();
    EXPECT_EQ(ranges()[before], c.part_stays ? fmt::format("bytes={}-", kept) : "");
  }
}

TEST_F(ModelDownloadTest, RowsWithoutDigestsAndUnusableFoldersAreRefused) {
  rows_[1].sha256.clear();
  auto got = run(server_.base_url());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().chain(), "download text.onnx: no published digest for text.onnx");
  EXPECT_EQ(ranges(), (std::vector<std::string>{""}));  // only the audio model was asked for
  EXPECT_FALSE(fs::exists(models_ / "text.onnx.part"));

  write_file(dir_ / "file", "x");
  models_ = dir_ / "file" / "models";
  got = run(server_.base_url());
  ASSERT_FALSE(got);
  EXPECT_EQ(ranges().size(), 1u);
}

TEST_F(ModelDownloadTest, StopLeavesAStalledTransferAndTheNextCallResumes) {
  misbehave_once("audio.onnx", Serve::StallHalfway);
  // The stop comes once half the file is in, while the server sends nothing
  // more: only the transfer's tick can notice it.
  const auto got = run(server_.base_url(), [&](std::string_view, std::uint64_t done) {
    if (done == 75'000) stop_ = true;
  });
  ASSERT_TRUE(got) << got.error().chain();
  EXPECT_FALSE(*got);
  EXPECT_EQ(fs::file_size(models_ / "audio.onnx.part"), 75'000u);
  EXPECT_FALSE(run(server_.base_url()).value());  // still stopped: nothing asked
  EXPECT_EQ(ranges().size(), 1u);

  stop_ = false;
  {
    std::lock_guard lock(lock_);
    released_ = true;
  }
  wake_.notify_all();
  ASSERT_TRUE(run(server_.base_url()).value());
  EXPECT_EQ(ranges()[1], "bytes=75000-");
  expect_all_in_place();
}

TEST(ModelServerBaseTest, TheEnvironmentNamesTheWholeBase) {
  struct Case {
    std::optional<std::string> value;
    std::string base;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, "https://download.tolvar.app/models/v1"},
                                         {"", "https://download.tolvar.app/models/v1"},
                                         {"http://127.0.0.1:9/m", "http://127.0.0.1:9/m"}}) {
    testing::ScopedEnvVar var("TOLVAR_MODELS_URL", c.value);
    EXPECT_EQ(model_server_base(base::process_env()), c.base);
  }
}

}  // namespace
}  // namespace tolvar::meta::services
