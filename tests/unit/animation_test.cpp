/*
 * Checks keyframe evaluation by building small JSON ops, collecting them into an Animation and
 * comparing its values with worked numbers or with reference(), a cursor-free search. An update
 * moves each name's cursor forward and stores its value, so times must rise within one Animation;
 * going back needs reseek_animation or a fresh collect. The later tests cover ports sharing a name
 * and the errors for unusable keys.
 */
#include "patch/animation.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/errors.hpp"
#include "patch/patch.hpp"

namespace zelvorine {
namespace {

using nlohmann::json;

// animated is a json value rather than a bool, so a test can pass other types for it.
json port(const std::string& name, const json& keys, const json& animated = true) {
  return json{{"name", name}, {"value", 0}, {"animated", animated}, {"anim", {{"keys", keys}}}};
}

json op_with(const json& ports) {
  return json{{"opId", kShaderOpId}, {"portsIn", ports}};
}

// Dumps the op to text and reads it back, so the tests go through the real reader instead of
// building a ShaderOp by hand.
Animation collect(const json& op) {
  return collect_animation(read_shader_op(op.dump()));
}

// One segment from (0, 0) to (10, 32). The first key's e selects its curve; the second key's e has
// no segment to shape.
json two_keys(int e) {
  return json::array({json{{"t", 0}, {"v", 0}, {"e", e}}, json{{"t", 10}, {"v", 32}, {"e", 0}}});
}

// Evaluates one port on its own, at a rising sequence of times, from a fresh cursor.
std::vector<double> run(const json& keys, const std::vector<double>& times) {
  // A single port gets a single cursor, which lives through all the times, so a falling sequence
  // would not give fresh results.
  Animation animation = collect(op_with(json::array({port("p", keys)})));
  std::vector<double> values;
  for (double t : times) {
    update_animation(animation, t);
    values.push_back(*lookup(animation, "p"));
  }
  return values;
}

TEST(Animation, EasingTable) {
  struct Case {
    int e;
    double t;
    double expected;
  };
  // Smooth at 2.5 has x = 0.25, so x * x * (3 - 2 * x) = 0.15625, and times 32 that is 5. At
  // exactly t = 10 the segment still applies: step has already reached 32, while the unknown codes
  // hold 0 until the time is past 10 and the last key takes over.
  const std::vector<Case> cases = {
      {0, -1, 0},   {0, 0, 0},   {0, 5, 16},      {0, 10, 32}, {0, 10.5, 32},
      {0, 99, 32},  {1, 0, 0},   {1, 9.99, 0},    {1, 10, 32}, {1, 11, 32},
      {7, 5, 16},   {7, 2.5, 5}, {7, 10, 32},     {7, 0, 0},   {2, 0, 0},
      {2, 9.99, 0}, {2, 10, 0},  {2, 10.001, 32}, {-1, 5, 0},  {3, 5, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(run(two_keys(c.e), {c.t})[0], c.expected) << "e=" << c.e << " t=" << c.t;
  }
}

TEST(Animation, CursorOnlyMovesForwardAndStaysOnTheSegmentAtItsEnd) {
  Animation animation = collect(op_with(json::array({port("p", two_keys(0))})));
  // 10.0 is not greater than the end key's time, so the cursor stays on segment 0 and its end
  // value comes from the blend. 10.5 moves it to the last key.
  update_animation(animation, 10.0);
  EXPECT_EQ(animation.animation_current_easing[0], 0u);
  EXPECT_DOUBLE_EQ(animation.animation_values[0], 32.0);
  update_animation(animation, 10.5);
  EXPECT_EQ(animation.animation_current_easing[0], 1u);
  EXPECT_DOUBLE_EQ(animation.animation_values[0], 32.0);
  // Time going back: the cursor stays, and linear clamps within the stored segment.
  update_animation(animation, 5.0);
  EXPECT_EQ(animation.animation_current_easing[0], 1u);
  EXPECT_DOUBLE_EQ(animation.animation_values[0], 32.0);
}

TEST(Animation, CurveShapes) {
  // Before the first key: the first value. One key: its value always.
  EXPECT_EQ(run(json::array({{{"t", 3}, {"v", 7}, {"e", 0}}, {{"t", 4}, {"v", 9}, {"e", 0}}}),
                {0, 2.9, 3}),
            (std::vector<double>{7, 7, 7}));
  EXPECT_EQ(run(json::array({{{"t", 3}, {"v", -2}, {"e", 0}}}), {-5, 3, 1e9}),
            (std::vector<double>{-2, -2, -2}));
  // A jump over several segments in one frame.
  const json keys = json::array({{{"t", 0}, {"v", 0}, {"e", 0}},
                                 {{"t", 1}, {"v", 1}, {"e", 1}},
                                 {{"t", 2}, {"v", 2}, {"e", 7}},
                                 {{"t", 4}, {"v", 6}, {"e", 0}},
                                 {{"t", 5}, {"v", 5}}});
  // The jump from 0.5 to 1.5 crosses one key, and 4.5 to 7.0 runs past the end. At 4.5 the value
  // is halfway from 6 down to 5.
  const auto values = run(keys, {0.5, 1.5, 2.0, 3.0, 4.5, 7.0});
  EXPECT_DOUBLE_EQ(values[0], 0.5);
  EXPECT_DOUBLE_EQ(values[1], 1.0);  // step holds a0
  EXPECT_DOUBLE_EQ(values[2], 2.0);  // step gives a1 at exactly t1
  EXPECT_DOUBLE_EQ(values[3], 4.0);  // smooth at the middle
  EXPECT_DOUBLE_EQ(values[4], 5.5);
  EXPECT_DOUBLE_EQ(values[5], 5.0);  // past the end, the last key's e is never read
}

TEST(Animation, SegmentWithoutLengthNeverGivesNaN) {
  // Both keys sit at t = 2, so the position at 2.0 would be 0 / 0. The end value 5 is expected
  // there, and the first value 1 before it. Linear and smooth are the curves that use this
  // division.
  for (int e : {0, 7}) {
    const json keys = json::array({{{"t", 2}, {"v", 1}, {"e", e}}, {{"t", 2}, {"v", 5}, {"e", 0}}});
    const auto values = run(keys, {1.0, 2.0});
    EXPECT_EQ(values, (std::vector<double>{1.0, 5.0})) << "e=" << e;
  }
}

// An independent reading of the rules: a search from the start every time, no cursor.
double reference(const std::vector<Keyframe>& keys, double t) {
  // Needs at least one key, and neighbouring keys at different times for the division below. The
  // strict comparison gives a key's exact time to the segment that ends there, matching the
  // cursor's rule.
  std::size_t i = 0;
  while (i + 1 < keys.size() && t > keys[i + 1].t) ++i;
  if (i + 1 >= keys.size()) return keys[i].v;
  const Keyframe& a = keys[i];
  const Keyframe& b = keys[i + 1];
  double x = std::min(1.0, std::max(0.0, (t - a.t) / (b.t - a.t)));
  // Step compares the times themselves, so it switches at exactly b.t. Codes other than 0, 1 and 7
  // keep alpha at 0 and hold a.v.
  double alpha = a.e == 0   ? x
                 : a.e == 1 ? (t < b.t ? 0.0 : 1.0)
                 : a.e == 7 ? x * x * (3 - 2 * x)
                            : 0.0;
  return a.v * (1 - alpha) + b.v * alpha;
}

TEST(Animation, AgreesWithAFreshSearchOnRandomCurves) {
  // A fixed seed makes every run use the same curves, so a failure can be repeated.
  std::uint64_t state = 12345;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift leaves 53 bits, as many as a double holds exactly. Dividing by 2^53 gives a value
    // from 0 up to but not including 1, which keeps codes[next() * 4] in range.
    return static_cast<double>(state >> 11) / static_cast<double>(1ULL << 53);
  };
  const int codes[] = {0, 1, 7, 2};
  for (int curve = 0; curve < 50; ++curve) {
    json keys = json::array();
    std::vector<Keyframe> plain;
    double t = next() * 2 - 1;
    // Gives 1 to 12 keys, so curves of a single key occur too.
    const int count = 1 + static_cast<int>(next() * 12);
    for (int k = 0; k < count; ++k) {
      // The minimum gap of 0.01 keeps key times strictly rising, which reference() needs.
      t += 0.01 + next() * 3;
      const Keyframe key{t, next() * 200 - 100, codes[static_cast<int>(next() * 4)]};
      plain.push_back(key);
      keys.push_back({{"t", key.t}, {"v", key.v}, {"e", key.e}});
    }
    Animation animation = collect(op_with(json::array({port("p", keys)})));
    // Starts before the first key, which lies at -0.99 or later, and ends about 2 past the last
    // one. Steps of 0.007 to 0.057 can fall on either side of a short segment.
    for (double now = -2; now < t + 2; now += 0.007 + next() * 0.05) {
      update_animation(animation, now);
      ASSERT_NEAR(animation.animation_values[0], reference(plain, now), 1e-9);
    }
  }
}

// After any jump back, every port takes exactly the value a fresh start at the new time gives,
// and playing forward from there goes on agreeing with a fresh search.
TEST(Animation, ReseekAgreesWithAFreshStartAfterJumps) {
  // The five segments use all four kinds of code: linear, step, smooth and an unknown one.
  const json keys =
      json::array({json{{"t", 0}, {"v", 0}, {"e", 0}}, json{{"t", 2}, {"v", 4}, {"e", 1}},
                   json{{"t", 3}, {"v", 8}, {"e", 7}}, json{{"t", 5}, {"v", -2}, {"e", 2}},
                   json{{"t", 6}, {"v", 1}, {"e", 0}}, json{{"t", 9}, {"v", 7}, {"e", 0}}});
  std::vector<Keyframe> plain;
  for (const auto& key : keys) plain.push_back({key["t"], key["v"], key["e"]});
  // Two names mean two cursors, so a reseek that reset just the first would fail on q.
  Animation animation = collect(op_with(json::array({port("p", keys), port("q", keys)})));
  // Moves both cursors to segment 4, between 6 and 9, so the first reseek to 1.0 has to take them
  // back.
  update_animation(animation, 8.5);
  // Mixes jumps back and forward, exact key times, and times before the first and after the last
  // key. 2.0 belongs to segment 0, and 2.0 + 1e-9 to segment 1.
  for (const double t : {1.0, 0.0, 4.0, 2.0, 2.0 + 1e-9, 5.5, 3.0, -1.0, 9.0, 8.99, 12.0, 5.0}) {
    reseek_animation(animation, t);
    EXPECT_EQ(animation.animation_values[0], reference(plain, t)) << "t=" << t;
    EXPECT_EQ(animation.animation_values[1], reference(plain, t)) << "t=" << t;
    Animation fresh = collect(op_with(json::array({port("p", keys), port("q", keys)})));
    update_animation(fresh, t);
    // Values alone could hide a wrong cursor: at t = 2 the end of segment 0 and the start of the
    // step after it both give 4.
    EXPECT_EQ(animation.animation_current_easing, fresh.animation_current_easing) << "t=" << t;
    // Also leaves the cursors further on, so the next reseek starts from a played position rather
    // than from the last jump.
    for (double now = t; now < t + 1.0; now += 0.25) {
      update_animation(animation, now);
      ASSERT_EQ(animation.animation_values[0], reference(plain, now)) << "t=" << t;
    }
  }
}

TEST(Animation, AnimatedTruthinessAndSharedNames) {
  const Patch patch = load_patch(std::filesystem::path(ZELVORINE_FIXTURES_DIR) / "patch.json");
  Animation animation = collect_animation(patch.shader_op);
  std::vector<std::string> names;
  for (const auto& p : animation.animated_ports) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"iRingSize", "iElements", "iOrigin X", "iOrigin Y",
                                             "iOrigin Z"}));
  // A port that is not animated gets no slot, so lookup comes back empty.
  EXPECT_FALSE(lookup(animation, "iGrain"));
  EXPECT_FALSE(lookup(animation, "iFadeFromBlack"));
  update_animation(animation, 0.0);
  EXPECT_EQ(*lookup(animation, "iRingSize"), 0.0);
  EXPECT_EQ(*lookup(animation, "iElements"), 5.0);
  EXPECT_EQ(*lookup(animation, "iOrigin X"), -1.0);

  // Two ports with one name share one value and one cursor; a shared cursor beyond the
  // shorter port's keys is held at its last key.
  const json long_keys = json::array({{{"t", 0}, {"v", 0}, {"e", 0}},
                                      {{"t", 1}, {"v", 1}, {"e", 0}},
                                      {{"t", 2}, {"v", 2}, {"e", 0}}});
  const json short_keys = json::array({{{"t", 0}, {"v", 10}, {"e", 0}}});
  Animation shared = collect(op_with(json::array({port("x", long_keys), port("x", short_keys)})));
  EXPECT_EQ(shared.animation_values.size(), 1u);
  // The long port moves the cursor to 1 and writes 1.5. The short port then reads the same cursor,
  // is held at its key 0 and overwrites the value with 10.
  update_animation(shared, 1.5);
  EXPECT_EQ(*lookup(shared, "x"), 10.0);  // the later port wins the shared value
}

TEST(Animation, CollectRejectsPortsThatCannotBeEvaluated) {
  // Each entry pairs a bad port with the text its error must contain. A missing e is an error on
  // key 0 because a segment starts there; the last key may omit it.
  const std::vector<std::pair<json, std::string>> cases = {
      {json{{"name", "p"}, {"animated", true}}, "no \"anim\""},
      {json{{"name", "p"}, {"animated", true}, {"anim", json::object()}}, "no \"keys\""},
      {port("p", json::array()), "no keys"},
      {port("p", json::array({{{"v", 1}, {"e", 0}}, {{"t", 1}, {"v", 1}}})),
       "key 0 has no number \"t\""},
      {port("p", json::array({{{"t", 0}, {"e", 0}}})), "key 0 has no number \"v\""},
      {port("p", json::array({{{"t", 0}, {"v", 1}}, {{"t", 1}, {"v", 1}}})),
       "key 0 has no number \"e\""},
      {port("p", json::array({{{"t", 0}, {"v", "1"}, {"e", 0}}})), "key 0 has no number \"v\""},
      {port("p", json::array({{{"t", 0}, {"v", 1}, {"e", 1.5}}, {{"t", 1}, {"v", 1}}})),
       "not a whole number"},
      {port("p", json::array({3})), "key 0 is not an object"},
  };
  for (const auto& [bad_port, cause] : cases) {
    try {
      collect(op_with(json::array({bad_port})));
      // Reached only when collecting did not throw. An exception of another type escapes the catch
      // and fails the test as well.
      ADD_FAILURE() << bad_port.dump();
    } catch (const FatalError& error) {
      const std::string message = error.what();
      // The quotes are part of the search, so a letter p elsewhere in the message does not count
      // as naming the port.
      EXPECT_NE(message.find("\"p\""), std::string::npos) << message;
      EXPECT_NE(message.find(cause), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace zelvorine
