/*
 * Checks the text and number work behind a stage plan: putting a quality level into shader source,
 * reading a timeline from JSON, choosing moments in seconds and counting pixels that aren't
 * finite. parse_timeline and timeline_from_grid both give a Timeline of worlds with spans. The
 * moment tests build World and Transition values by hand, so they don't depend on either reader.
 * Refusals are caught as std::runtime_error and recognised by a part of their message.
 */
#include "stage_plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvorine {
namespace {

TEST(WithQuality, SetsTheOneBudgetLineAndNothingElse) {
  struct Case {
    std::string source, expected;
  };
  // A plain search and replace would spoil the last row, where QUALITY 12 starts with the sought
  // text and the comment contains it. Blanks and a carriage return go with the line; its line feed
  // stays.
  const std::vector<Case> cases = {
      {"a\n#define QUALITY 1\nb\n", "a\n#define QUALITY 4\nb\n"},
      {"  #define QUALITY 1\t\r\nb", "#define QUALITY 4\nb"},  // blanks and CR around it
      {"#define QUALITY 1", "#define QUALITY 4"},              // last line without a line feed
      // Lookalikes stay as they are: only the whole line counts.
      {"#define QUALITY 1\n#define QUALITY 12\n// #define QUALITY 1 here\n",
       "#define QUALITY 4\n#define QUALITY 12\n// #define QUALITY 1 here\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(with_quality(c.source, 4), c.expected) << c.source;
}

TEST(WithQuality, RefusesASourceWithoutExactlyOneBudgetLine) {
  // No such line, another number, and the line twice. As 2 is refused, a source already changed to
  // 2 can't be passed through with_quality again.
  for (const std::string source :
       {"void main() {}\n", "#define QUALITY 2\n", "#define QUALITY 1\n#define QUALITY 1\n"}) {
    try {
      with_quality(source, 4);
      ADD_FAILURE() << source;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("#define QUALITY 1"), std::string::npos);
    }
  }
}

TEST(Timeline, ReadsWorldsAndTransitions) {
  const Timeline t = parse_timeline(
      R"({"worlds": [{"name": "crown", "spans": [[30.0, 45.0], [105, 120]]},
                     {"name": "city", "spans": [[60.0, 75.0]]}],
          "transitions": [{"kind": "iris", "from": "crown", "to": "city",
                           "start": 59.6, "end": 60.0}]})",
      "timeline.json");
  ASSERT_EQ(t.worlds.size(), 2u);
  EXPECT_EQ(t.worlds[0].name, "crown");
  ASSERT_EQ(t.worlds[0].spans.size(), 2u);
  EXPECT_DOUBLE_EQ(t.worlds[0].spans[1].start, 105.0);
  ASSERT_EQ(t.transitions.size(), 1u);
  EXPECT_EQ(t.transitions[0].kind, "iris");
  EXPECT_EQ(t.transitions[0].to, "city");
  EXPECT_DOUBLE_EQ(t.transitions[0].span.start, 59.6);
}

TEST(Timeline, RefusesBrokenDocumentsNamingThePlace) {
  struct Case {
    const char* text;
    const char* says;
  };
  // The string "9" isn't converted to a number. In the last row world b isn't listed, yet the
  // message must be about the missing end.
  const std::vector<Case> cases = {
      {"{", "not valid JSON"},
      {R"({"transitions": []})", "no array \"worlds\""},
      {R"({"worlds": []})", "lists no worlds"},
      {R"({"worlds": [{"name": "a", "spans": [[5, 2]]}]})", "world a span ends before"},
      {R"({"worlds": [{"name": "a", "spans": [[0, "9"]]}]})", "not a number"},
      {R"({"worlds": [{"name": "a", "spans": [[0]]}]})", "not [start, end]"},
      {R"({"worlds": [{"name": "a", "spans": [[0, 1]]}],
          "transitions": [{"kind": "wipe", "from": "a", "to": "b", "start": 1}]})",
       "transition wipe a to b has no start or end"},
  };
  for (const Case& c : cases) {
    try {
      parse_timeline(c.text, "t.json");
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
    }
  }
}

TEST(Timeline, GridSectionsStandInForWorlds) {
  const Timeline t = timeline_from_grid(
      R"({"sections": [{"name": "intro", "start_seconds": 0.0, "end_seconds": 15.0},
                       {"name": "drop 1", "start_seconds": 15.0, "end_seconds": 30.0}]})",
      "grid.json");
  // Each section becomes a world with one span, from start_seconds to end_seconds.
  ASSERT_EQ(t.worlds.size(), 2u);
  EXPECT_EQ(t.worlds[1].name, "drop 1");
  EXPECT_DOUBLE_EQ(t.worlds[1].spans[0].end, 30.0);
  EXPECT_TRUE(t.transitions.empty());
}

TEST(Moments, SpreadOverAWorldsSpansByTheirLength) {
  // 30 s and 10 s of one world: three of four moments fall in the long span.
  const World world{"w", {{0.0, 30.0}, {100.0, 110.0}}};
  const std::vector<double> t = world_moments(world, {}, 4);
  // The middles of four 10 s parts: three parts fill the first span, one the second.
  const std::vector<double> expected = {5.0, 15.0, 25.0, 105.0};
  ASSERT_EQ(t.size(), expected.size());
  for (std::size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], expected[i], 1e-9) << i;
}

TEST(Moments, StayOutOfTransitionsWhereTheSpanAllows) {
  const World world{"w", {{0.0, 10.0}}};
  // The one moment (5 s) lies in a transition: it goes to the nearer edge inside the span.
  const Transition early{"iris", "w", "v", {4.0, 5.5}};
  // 5 s is 1 s after the start and 0.5 s before the end, so it moves to the end, which already
  // counts as outside.
  EXPECT_NEAR(world_moments(world, {early}, 1)[0], 5.5, 1e-9);
  const Transition late{"iris", "w", "v", {4.9, 9.0}};
  // Here the start is nearer, 0.1 s against 4 s. The start itself belongs to the transition, so
  // the moment lands 1/60 s before it.
  EXPECT_NEAR(world_moments(world, {late}, 1)[0], 4.9 - 1.0 / 60.0, 1e-9);
  // A transition over the whole span leaves nowhere else to go.
  const Transition all{"flash", "w", "v", {0.0, 10.0}};
  EXPECT_NEAR(world_moments(world, {all}, 1)[0], 5.0, 1e-9);
  // Transitions get their own moments, inside them.
  const std::vector<double> inside = transition_moments(late, 2);
  ASSERT_EQ(inside.size(), 2u);
  // The 4.1 s split into two parts of 2.05 s, whose middles lie 1.025 s and 3.075 s after 4.9.
  EXPECT_NEAR(inside[0], 5.925, 1e-9);
  EXPECT_NEAR(inside[1], 7.975, 1e-9);
  const std::vector<double> even = even_moments(40.0, 4);
  ASSERT_EQ(even.size(), 4u);
  for (std::size_t i = 0; i < even.size(); ++i) EXPECT_NEAR(even[i], 5.0 + 10.0 * i, 1e-9);
}

TEST(NonFinite, CountsPixelsNotChannels) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> rgba = {
      0.0f,  1.0f,   2.0f, 3.0f,  // clean
      nan,   nan,    0.0f, 1.0f,  // one NaN pixel
      0.0f,  0.0f,   0.0f, -inf,  // an infinity in alpha
      nan,   inf,    0.0f, 0.0f,  // both
      1e38f, -1e38f, 0.0f, 0.0f,  // large but finite
  };
  // The second row counts once despite its two NaNs, and the row with both kinds adds one to each
  // count. The counts therefore can't be summed to get the affected pixels: 2 + 2 is 4, but only 3
  // rows are affected.
  const NonFinite n = count_non_finite(rgba);
  EXPECT_EQ(n.nan_pixels, 2u);
  EXPECT_EQ(n.inf_pixels, 2u);
}

}  // namespace
}  // namespace zelvorine
