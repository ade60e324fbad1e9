/*
 * Checks the JSON forms of the small values inside the settings: detection mode, sound mode and
 * port rules, along with the labels of port kinds. The tables feed JSON text through parse into a
 * reader and compare the result with an expected value, where an empty optional or false means the
 * reader must refuse. Writers are checked against exact text, and sound modes are also read back,
 * so the two directions cannot drift apart.
 */
#include "settings/value_types.h"

#include <gtest/gtest.h>

namespace tamboro {
namespace {

// The text must be well-formed JSON; the refusals tested below concern its shape and values, not
// its syntax.
Json parse(const char* text) {
  return Json::parse(text);
}

// A name may stand alone or be the single key of an object whose value is null. Another value, a
// second key, different case or a leading space is refused, with no trimming or guessing.
TEST(DetectionModeJson, ReadsExactNamesInEitherShape) {
  struct Case {
    const char* json;
    std::optional<DetectionMode> expected;
  };
  const Case cases[] = {
      {R"("microphone")", DetectionMode::Microphone},
      {R"({"microphone": null})", DetectionMode::Microphone},
      {R"("accelerometer")", DetectionMode::Accelerometer},
      {R"("Microphone")", std::nullopt},
      {R"(" microphone")", std::nullopt},
      {R"({"microphone": 1})", std::nullopt},
      {R"({"microphone": null, "accelerometer": null})", std::nullopt},
      {R"(1)", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = detection_mode_from_json(parse(c.json));
    // Turns the reader's result into an optional, so that one comparison covers both accepted and
    // refused cases; the error text is dropped here.
    EXPECT_EQ(got ? std::optional(*got) : std::nullopt, c.expected) << c.json;
  }
  EXPECT_EQ(to_json(DetectionMode::Accelerometer), "accelerometer");
}

// The error has to name the valid choices in this order and quoting, so adding a mode means
// updating this text.
TEST(DetectionModeJson, UnknownNameListsTheAcceptedOnes) {
  auto got = detection_mode_from_json(parse(R"("lan")"));
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("`microphone`, `accelerometer`"), std::string::npos) << got.error();
}

// A fixed pack takes both shapes, but custom needs an object with a string folder: the bare name
// and a null folder are refused, because neither says where the sounds are. An empty folder string
// is still a string and is accepted.
TEST(SoundModeJson, ReadsPlainPacksAndOnlyTheObjectFormOfCustom) {
  using K = SoundMode::Kind;
  struct Case {
    const char* json;
    std::optional<SoundMode> expected;
  };
  const Case cases[] = {
      {R"("sexy")", SoundMode::fixed(K::Sexy)},
      {R"("comboHit")", SoundMode::fixed(K::ComboHit)},
      {R"({"evilLaugh": null})", SoundMode::fixed(K::EvilLaugh)},
      {R"("shuffle")", SoundMode::fixed(K::Shuffle)},
      {R"({"custom": "/Users/x/sounds"})", SoundMode::custom("/Users/x/sounds")},
      {R"({"custom": ""})", SoundMode::custom("")},
      {R"("custom")", std::nullopt},
      {R"({"custom": null})", std::nullopt},
      {R"({"custom": 3})", std::nullopt},
      {R"("combo_hit")", std::nullopt},
      {R"("Sexy")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = sound_mode_from_json(parse(c.json));
    EXPECT_EQ(got ? std::optional(*got) : std::nullopt, c.expected) << c.json;
  }
}

// Fixed packs are written as a bare name even though the object shape can be read too. A new pack
// needs a row here, or its written name goes unchecked.
TEST(SoundModeJson, WritesEveryPackAndRoundTripsCustom) {
  using K = SoundMode::Kind;
  const std::pair<SoundMode, const char*> cases[] = {
      {SoundMode::fixed(K::Sexy), R"("sexy")"},
      {SoundMode::fixed(K::Halo), R"("halo")"},
      {SoundMode::fixed(K::Pain), R"("pain")"},
      {SoundMode::fixed(K::ComboHit), R"("comboHit")"},
      {SoundMode::fixed(K::EvilLaugh), R"("evilLaugh")"},
      {SoundMode::fixed(K::Fart), R"("fart")"},
      {SoundMode::fixed(K::Shuffle), R"("shuffle")"},
      {SoundMode::custom("/Users/x/sounds"), R"({"custom":"/Users/x/sounds"})"},
      {SoundMode::custom(""), R"({"custom":""})"},
  };
  for (const auto& [mode, text] : cases) {
    EXPECT_EQ(dump_json(to_json(mode), false), text);
    // value() fails the test if the reader refuses what the writer produced.
    EXPECT_EQ(sound_mode_from_json(to_json(mode)).value(), mode) << text;
  }
}

// A missing key is an error and does not take a default, unlike at the top level of the settings.
// Extra keys are skipped, numbers do not stand in for booleans, and an array with the values in
// order is refused.
TEST(PortRuleJson, RequiresAllFourKeysAndSkipsOthers) {
  struct Case {
    const char* json;
    bool ok;
  };
  const Case cases[] = {
      {R"({"kind":"ethernet","bundle":"b","onConnect":true,"onDisconnect":false})", true},
      {R"({"kind":"ethernet","bundle":"b","onConnect":true})", false},
      {R"({"kind":"ethernet","bundle":"b","onConnect":true,"onDisconnect":false,"x":[1]})", true},
      {R"({"kind":"lan","bundle":"b","onConnect":true,"onDisconnect":false})", false},
      {R"({"kind":"ethernet","bundle":null,"onConnect":true,"onDisconnect":false})", false},
      {R"({"kind":"ethernet","bundle":"b","onConnect":1,"onDisconnect":false})", false},
      {R"(["ethernet","b",true,false])", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(port_rule_from_json(parse(c.json)).has_value(), c.ok) << c.json;

  // Keys may come in any order and an empty bundle is valid; writing restores the fixed order and
  // drops the unknown x.
  auto rule = port_rule_from_json(
      parse(R"({"x":1,"onDisconnect":true,"onConnect":false,"bundle":"","kind":"charging"})"));
  ASSERT_TRUE(rule);
  EXPECT_EQ(dump_json(to_json(*rule), false),
            R"({"kind":"charging","bundle":"","onConnect":false,"onDisconnect":true})");
}

// The order matters because it is also the order in the default settings file. Both switches start
// off, so no port plays a sound until a rule is changed.
TEST(PortRuleJson, DefaultListIsOneRulePerKindInKindOrder) {
  Json list = Json::array();
  for (const auto& rule : default_port_rules()) list.push_back(to_json(rule));
  const char* kinds[] = {"charging", "usbStorage", "externalDisplay", "ethernet",
                         "thunderboltDock"};
  // Checked before the loop indexes the list, so a shorter list stops the test here.
  ASSERT_EQ(list.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(list[i]["kind"], kinds[i]);
    EXPECT_EQ(list[i]["bundle"], "default");
    EXPECT_EQ(list[i]["onConnect"], false);
    EXPECT_EQ(list[i]["onDisconnect"], false);
  }
}

// Samples the labels of two kinds; the wording must match exactly, spaces around the slash
// included.
TEST(PortKindLabel, NamesEachKind) {
  EXPECT_EQ(port_kind_label(PortKind::Charging), "Charging / power");
  EXPECT_EQ(port_kind_label(PortKind::ThunderboltDock), "Thunderbolt / dock");
}

}  // namespace
}  // namespace tamboro
