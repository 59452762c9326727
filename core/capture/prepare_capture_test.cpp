#include <gtest/gtest.h>

#include "base/json/reader.h"
#include "core/capture/capture_rules.h"

namespace qb::core {
namespace {

json::Value J(std::string_view text) { return json::Parse(text).value(); }

// A capture context; `flags` holds "c" for confirmed and "a" for automatic.
CaptureContext Context(std::string_view flags, std::string source_app = "", std::string ocr_text = "") {
  CaptureContext context;
  context.source_app = std::move(source_app);
  context.ocr_text = std::move(ocr_text);
  context.confirm = flags.find('c') != std::string_view::npos;
  context.automatic = flags.find('a') != std::string_view::npos;
  return context;
}

class PrepareCaptureTest : public ::testing::Test {
 protected:
  PrepareCaptureTest() : state_(NewState("dev-1", "pub", DeviceSigningKey())) {}

  void SetConfig(std::string_view key, std::string_view json) { state_.SetConfig(std::string(key), J(json)); }

  // Runs the gate on a text clip; the refusal text, or "" when it passes.
  std::string Capture(std::string_view text, const std::optional<CaptureContext>& context) {
    clip_ = json::Value::EmptyObject();
    clip_.Set("type", "text");
    clip_.Set("text", text);
    clip_.Set("sourceDevice", "dev-1");
    clip_.Set("group", "");
    const Status status = prepareCapture(state_, clip_, context);
    return status ? "" : status.error().text();
  }

  State state_;
  json::Value clip_;
};

TEST_F(PrepareCaptureTest, CopiesMetadataIntoTheRecord) {
  EXPECT_EQ(Capture("hello", std::nullopt), "");
  EXPECT_EQ(clip_.Find("sourceApp")->as_string(), "");
  EXPECT_EQ(clip_.Find("ocrText"), nullptr);
  EXPECT_EQ(Capture("hello", Context("", "com.app", "seen")), "");
  EXPECT_EQ(clip_.Find("sourceApp")->as_string(), "com.app");
  EXPECT_EQ(clip_.Find("ocrText")->as_string(), "seen");
  EXPECT_TRUE(clip_.Find("ocrComplete")->as_bool());
}

TEST_F(PrepareCaptureTest, MetadataLimitsComeBeforeTheRules) {
  SetConfig("captureRules", "5");
  EXPECT_EQ(Capture("x", Context("", std::string(513, 'a'))), "capture metadata too large");
  EXPECT_EQ(Capture("x", Context("", "", std::string(16001, 'a'))), "capture metadata too large");
  // A damaged rule setting blocks every capture.
  EXPECT_EQ(Capture("x", Context("", std::string(512, 'a'), std::string(16000, 'a'))),
            "invalid capture rules");
}

TEST_F(PrepareCaptureTest, SensitiveContentNeedsConfirmationOnlyWhenAutomatic) {
  const std::string secret = "password: hunter2";
  EXPECT_EQ(Capture(secret, Context("a")), "capture_confirmation_required");
  EXPECT_EQ(Capture(secret, Context("ca")), "");
  EXPECT_EQ(Capture(secret, std::nullopt), "");
  EXPECT_EQ(Capture("image", Context("a", "", "api_key=zz")),
            "capture_confirmation_required");
  SetConfig("confirmSensitive", "\"false\"");
  EXPECT_EQ(Capture(secret, Context("a")), "capture_confirmation_required");
  SetConfig("confirmSensitive", "false");
  EXPECT_EQ(Capture(secret, Context("a")), "");
}

TEST_F(PrepareCaptureTest, RefusalsAreTheSharedValues) {
  SetConfig("excludedApps", R"("com.a,\r\n  Com.Secret.App  \n")");
  clip_ = J(R"({"text":"x"})");
  const Status excluded = prepareCapture(state_, clip_, Context("a", "com.secret.app"));
  ASSERT_FALSE(excluded.has_value());
  EXPECT_TRUE(excluded.error().Is(ErrCaptureExcluded()));
  EXPECT_FALSE(Error::Msg("capture_excluded").Is(ErrCaptureExcluded()));
  // Excluded even when confirmed; not excluded when added explicitly.
  EXPECT_EQ(Capture("x", Context("ca", "COM.SECRET.APP")),
            "capture_excluded");
  EXPECT_EQ(Capture("x", Context("", "com.secret.app")), "");
  EXPECT_EQ(Capture("x", Context("a", "com.secret")), "");

  SetConfig("captureRules", R"([{"id":"c","enabled":true,"action":"confirm"}])");
  const Status unconfirmed = prepareCapture(state_, clip_, std::nullopt);
  ASSERT_FALSE(unconfirmed.has_value());
  EXPECT_TRUE(unconfirmed.error().Is(ErrCaptureConfirmation()));
  EXPECT_FALSE(unconfirmed.error().Is(ErrCaptureExcluded()));
}

// Until "excludedApps" is stored, capture applies the default list the
// status report shows; a stored value, the empty text included, replaces it.
TEST_F(PrepareCaptureTest, ExcludedAppsDefaultUntilAValueIsStored) {
  struct Case {
    const char* stored;  // JSON of the stored value; nullptr when never stored
    const char* app;
    const char* refusal;
  };
  const Case cases[] = {
      {nullptr, "com.bitwarden.desktop", "capture_excluded"},
      {nullptr, "com.apple.TextEdit", ""},
      {R"("com.apple.TextEdit")", "com.apple.TextEdit", "capture_excluded"},
      {R"("com.apple.TextEdit")", "com.bitwarden.desktop", ""},
      {R"("")", "com.bitwarden.desktop", ""},
      {R"("")", "com.apple.TextEdit", ""},
  };
  for (const Case& c : cases) {
    state_ = NewState("dev-1", "pub", DeviceSigningKey());
    if (c.stored != nullptr) SetConfig("excludedApps", c.stored);
    EXPECT_EQ(Capture("x", Context("a", c.app)), c.refusal)
        << (c.stored != nullptr ? c.stored : "never stored") << ", " << c.app;
    // The default is applied, never written.
    if (c.stored == nullptr) EXPECT_EQ(state_.config().Find("excludedApps"), nullptr);
  }
}

TEST_F(PrepareCaptureTest, RulesInOrder) {
  SetConfig("captureRules", R"([{"id":"c","enabled":true,"action":"confirm"},
                                {"id":"e","enabled":true,"kind":"text","action":"exclude"}])");
  EXPECT_EQ(Capture("x", Context("c")), "capture_excluded");

  SetConfig("captureRules", R"([{"id":"off","enabled":false,"action":"exclude"},
                                {"id":"g1","enabled":true,"action":"group","group":"Work"},
                                {"id":"c","enabled":true,"app":"com.chat","action":"confirm"},
                                {"id":"g2","enabled":true,"action":"group","group":"Other"}])");
  state_.AppendGroup("Home");
  EXPECT_EQ(Capture("x", std::nullopt), "");
  EXPECT_EQ(clip_.Find("group")->as_string(), "Work");
  EXPECT_EQ(Capture("y", std::nullopt), "");
  EXPECT_EQ(state_.groups(), (std::vector<std::string>{"Home", "Work"}));
  EXPECT_EQ(Capture("x", Context("", "COM.CHAT")), "capture_confirmation_required");
  EXPECT_EQ(Capture("x", Context("c", "COM.CHAT")), "");
}

TEST(CaptureContextTest, FromJson) {
  const CaptureContext context =
      CaptureContext::FromJson(J(R"({"sourceApp":"a","ocrText":null,"confirm":true,"automatic":false,"x":1})")).value();
  EXPECT_EQ(context.source_app, "a");
  EXPECT_TRUE(context.confirm);
  EXPECT_FALSE(CaptureContext::FromJson(J(R"({"confirm":"yes"})")).has_value());
}

}  // namespace
}  // namespace qb::core
