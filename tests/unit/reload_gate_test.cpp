#include "patch/reload_gate.hpp"

#include <gtest/gtest.h>

namespace zelvorine {
namespace {

constexpr std::int64_t kMs = 1'000'000;

TEST(ReloadGate, ReadsOnceTheFileIsQuietAndClosed) {
  ReloadGate gate;
  EXPECT_FALSE(reload_due(gate, 0));
  // A writer opens the file, writes half, pauses, writes the rest and closes it.
  note_events(gate, {.changes = 1, .opens = 1}, 1000 * kMs);
  EXPECT_FALSE(reload_due(gate, 1050 * kMs));
  EXPECT_FALSE(reload_due(gate, 1900 * kMs)) << "the writer still holds it";
  note_events(gate, {.changes = 2, .closes = 1}, 2000 * kMs);
  EXPECT_FALSE(reload_due(gate, 2099 * kMs));
  EXPECT_TRUE(reload_due(gate, 2100 * kMs));
  EXPECT_TRUE(reload_read(gate, true, 2100 * kMs));
  EXPECT_FALSE(reload_due(gate, 2200 * kMs));
  // Our own read of it shows up as an open and a close, and changes nothing.
  note_events(gate, {.opens = 2, .closes = 2}, 2300 * kMs);
  EXPECT_FALSE(reload_due(gate, 9000 * kMs));
}

TEST(ReloadGate, IncompleteSoonAfterAChangeIsReadAgainThenReported) {
  ReloadGate gate;
  note_events(gate, {.changes = 1}, 0);
  ASSERT_TRUE(reload_due(gate, 100 * kMs));
  EXPECT_FALSE(reload_read(gate, false, 100 * kMs)) << "taken for a half-written file";
  EXPECT_FALSE(reload_due(gate, 999 * kMs));
  EXPECT_TRUE(reload_due(gate, 1000 * kMs));
  EXPECT_TRUE(reload_read(gate, false, 1000 * kMs)) << "settled and still broken: report it";
  EXPECT_FALSE(reload_due(gate, 2000 * kMs));

  // The rest of the file arriving before it has settled makes it due again soon.
  note_events(gate, {.changes = 1}, 5000 * kMs);
  EXPECT_FALSE(reload_read(gate, false, 5100 * kMs));
  note_events(gate, {.changes = 1}, 5400 * kMs);
  EXPECT_TRUE(reload_due(gate, 5500 * kMs));
}

// The document is read off the frame loop: an edit that lands during the read is read again.
TEST(ReloadGate, AChangeDuringTheReadIsReadAgain) {
  ReloadGate gate;
  note_events(gate, {.changes = 1}, 0);
  ASSERT_TRUE(reload_due(gate, 100 * kMs));
  reload_started(gate);
  note_events(gate, {.changes = 1}, 300 * kMs);
  EXPECT_TRUE(reload_read(gate, true, 500 * kMs));
  EXPECT_TRUE(reload_due(gate, 500 * kMs));
  reload_started(gate);
  EXPECT_TRUE(reload_read(gate, true, 700 * kMs));
  EXPECT_FALSE(reload_due(gate, 800 * kMs));
}

TEST(ReloadGate, AReaderHoldingTheFileOpenDelaysOnlySoLong) {
  ReloadGate gate;
  note_events(gate, {.opens = 1}, 0);  // some other program keeps it open
  note_events(gate, {.changes = 1, .opens = 1, .closes = 1}, 500 * kMs);
  EXPECT_FALSE(reload_due(gate, 3000 * kMs));
  EXPECT_TRUE(reload_due(gate, 3500 * kMs));
  // More closes than opens seen (the watch began while the file was open) count as none open.
  ReloadGate late;
  note_events(late, {.changes = 1, .closes = 1}, 0);
  EXPECT_TRUE(reload_due(late, 100 * kMs));
}

}  // namespace
}  // namespace zelvorine
