/*
 * Each noted change pushes the earliest read time back, so a burst of writes leads to one read
 * after the last. The caller polls reload_due, calls reload_started, then lets reload_read clear
 * the change or postpone it.
 */
#include "patch/reload_gate.hpp"

#include <algorithm>

namespace zelvorine {

void note_events(ReloadGate& gate, const FileEvents& events, std::int64_t now_ns) {
  // A close whose open was never noted would make the count negative and mask a later writer.
  gate.open_files = std::max(0, gate.open_files + events.opens - events.closes);
  if (events.changes > 0) {
    gate.pending = true;
    if (gate.reading) gate.changed_while_reading = true;
    gate.last_change_ns = now_ns;
    gate.not_before_ns = now_ns + kReloadQuietNs;
  }
}

bool reload_due(const ReloadGate& gate, std::int64_t now_ns) {
  if (!gate.pending || now_ns < gate.not_before_ns) return false;
  return gate.open_files == 0 || now_ns - gate.last_change_ns >= kReloadOpenLimitNs;
}

bool reload_read(ReloadGate& gate, bool complete, std::int64_t now_ns) {
  // With the last change at 5.0 s, an incomplete read judged at 5.3 s waits until 6.0 s.
  const std::int64_t settled = gate.last_change_ns + kReloadSettleNs;
  if (!complete && now_ns < settled) {
    gate.not_before_ns = settled;
    return false;
  }
  // A change that came while the document was being read is not in what was read.
  gate.pending = gate.reading && gate.changed_while_reading;
  gate.reading = false;
  gate.changed_while_reading = false;
  return true;
}

void reload_started(ReloadGate& gate) {
  gate.reading = true;
  gate.changed_while_reading = false;
}

}  // namespace zelvorine
