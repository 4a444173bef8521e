#include "meta/services/cover_art_archive.h"

#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "meta/services/http_client.h"
#include "meta/testing/fake_server.h"

namespace tolvar::meta::services {
namespace {

using covers::CoverCandidate;
using covers::CoverSource;
using nlohmann::json;

std::vector<std::string> summary(const std::vector<CoverCandidate>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) {
    out.push_back(fmt::format("{}|{}|{}|{}|{}|{}", c.url, c.preview, c.label, c.release.value_or("-"), c.position,
                              static_cast<int>(c.source)));
  }
  return out;
}

TEST(ReadCaaImages, FrontTestsApprovalPositionsAndAddresses) {
  struct Case {
    const char* what;
    const char* answer;
    bool group;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases{
      {"a back cover then a front one", R"({"release": "https://mb.org/release/r1", "images": [
          {"image": "https://a/back.jpg", "types": ["Back"]},
          {"image": "https://a/front.jpg", "front": true, "thumbnails": {"500": "https://a/500.jpg"}}]})",
       false, {"https://a/front.jpg|https://a/500.jpg|front|r1|0|0"}},
      {"an unapproved front, then an approved one", R"({"images": [
          {"image": "https://a/1.jpg", "front": true, "approved": false},
          {"image": "https://a/2.jpg", "types": ["Front"], "approved": true, "comment": "digipak"}]})",
       true, {"https://a/2.jpg|https://a/2.jpg|digipak|-|0|1"}},
      {"a front without an image text still counts", R"({"release": "r9", "images": [
          {"front": true},
          {"image": "http://a/2.jpg", "front": true, "comment": "", "thumbnails": {"large": "http://a/l.jpg", "250": "x"}}]})",
       false, {"https://a/2.jpg|https://a/l.jpg|front|r9|1|0"}},
      {"a release ending in a slash", R"({"release": "https://mb.org/release/", "images": [
          {"image": "https://a/1.jpg", "front": true, "thumbnails": {"250": "https://a/250.jpg"}}]})",
       false, {"https://a/1.jpg|https://a/250.jpg|front||0|0"}},
      {"no images", R"({"images": {}})", false, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(read_caa_images(json::parse(c.answer), c.group)), c.want) << c.what;
}

TEST(CaaFailureNote, NotFoundAndLongFailures) {
  EXPECT_EQ(caa_failure_note(base::Error("HTTP 404 from https://x/release/r")), "none");
  EXPECT_EQ(caa_failure_note(base::Error("outer").context("reading").context("asking")), "asking: reading: outer");
  std::string accented;
  for (int i = 0; i < 200; ++i) accented += "é";
  const std::string note = caa_failure_note(base::Error("timed out: " + accented));
  EXPECT_EQ(base::char_count(note), 160u);
  EXPECT_TRUE(note.starts_with("timed out: é"));
}

class CaaSourcesTest : public testing::PacedFetchTest {
 protected:
  void SetUp() override {
    PacedFetchTest::SetUp();
    server_ = std::make_unique<testing::FakeServer>([](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/release/r1") {
        return testing::answer_json(res, R"({"release": "https://mb.org/release/r1",
                                            "images": [{"image": "https://a/f.jpg", "front": true}]})");
      }
      if (req.path == "/release-group/g1") return testing::answer_json(res, "{}", 500);
      if (req.path == "/ws/2/release") return testing::answer_json(res, R"({"releases": [{"id": "s1"}]})");
      testing::answer_json(res, "{}", 404);
    });
    client_.caa_base = server_->base_url();
    client_.musicbrainz_base = server_->base_url();
  }
  HttpClient client_ = shared_http_agent();
  std::unique_ptr<testing::FakeServer> server_;
};

TEST_F(CaaSourcesTest, StepsNotesAndNotAsked) {
  auto none = caa_release_source({}, client_);
  EXPECT_FALSE(none.asked);
  EXPECT_FALSE(caa_release_group_source({}, client_).asked);
  EXPECT_FALSE(musicbrainz_siblings_source({}, client_).asked);
  EXPECT_FALSE(discogs_source(client_, std::nullopt, "A", "B").asked);
  EXPECT_EQ(server_->hits(), 0u);

  auto release = caa_release_source({std::string("r1"), std::string("g1"), "A", "B"}, client_);
  ASSERT_TRUE(release.asked && release.result);
  EXPECT_EQ(release.result->candidates.size(), 1u);
  EXPECT_EQ(release.note, std::nullopt);

  auto missing = caa_release_source({std::string("r2"), std::nullopt, "A", "B"}, client_);
  EXPECT_EQ(missing.note, "caa-release: none");
  ASSERT_TRUE(missing.result);
  EXPECT_TRUE(missing.result->candidates.empty());

  auto group = caa_release_group_source({std::nullopt, std::string("g1"), "A", "B"}, client_);
  ASSERT_TRUE(group.note);
  EXPECT_TRUE(group.note->starts_with("caa-release-group: HTTP 500 from ")) << *group.note;

  auto siblings = musicbrainz_siblings_source({std::nullopt, std::string("g1"), "A", "B"}, client_);
  ASSERT_TRUE(siblings.result && *siblings.result);
  EXPECT_EQ((**siblings.result)["releases"][0]["id"], "s1");

  EXPECT_EQ(fetch_cover_art_archive(client_, "release/r2"), nullptr);
  const auto targets = server_->targets();
  EXPECT_NE(std::find(targets.begin(), targets.end(), "/ws/2/release?release-group=g1&limit=100&fmt=json"),
            targets.end());
  for (const auto& seen : server_->seen()) EXPECT_EQ(seen.accept, "application/json");
}

}  // namespace
}  // namespace tolvar::meta::services
