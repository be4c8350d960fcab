// reload_gate.hpp: when a changed patch document is read again (--watch).
//
// The document is written by a generator or an editor, maybe in several writes with pauses
// between them. The gate waits until the file has been quiet for a moment and no writer holds it
// open, then lets it be read; a document that turns out incomplete (unreadable, or not whole
// JSON) soon after a change is taken for a half-written one and read again once the file has
// settled, and only then reported. A plain record and pure functions; main thread; never fails.
#pragma once

#include <cstdint>

namespace zelvorine {

// Quiet time after the last change before the document is read.
inline constexpr std::int64_t kReloadQuietNs = 100'000'000;
// How long after the last change an incomplete document is taken for a half-written one.
inline constexpr std::int64_t kReloadSettleNs = 1'000'000'000;
// How long an open file holds the reading back: a reader that keeps it open is no writer.
inline constexpr std::int64_t kReloadOpenLimitNs = 3'000'000'000;

// What the file watcher saw of the document since the last look.
struct FileEvents {
  int changes = 0;  // writes, closes after writing, creations, renames onto it, removals
  int opens = 0;    // opens of the file (for reading or writing)
  int closes = 0;   // closes of the file (after writing or not)
};

struct ReloadGate {
  bool pending = false;             // a change that has not been read yet
  int open_files = 0;               // opens not yet matched by a close
  std::int64_t last_change_ns = 0;  // the latest change
  std::int64_t not_before_ns = 0;   // the earliest time to read the document
  bool reading = false;             // a read has started (reload_started) and not been judged
  bool changed_while_reading = false;  // a change came in since that read started
};

// Takes in what the watcher saw at `now_ns`.
void note_events(ReloadGate& gate, const FileEvents& events, std::int64_t now_ns);

// True when the document should be read now.
bool reload_due(const ReloadGate& gate, std::int64_t now_ns);

// The document is being read from now on (off the frame loop, which goes on noting events).
void reload_started(ReloadGate& gate);

// After reading the document at `now_ns`. `complete`: it could be read and is whole JSON.
// Returns true when the result stands (a good document to use, or a broken one to report), false
// when the document is taken for a half-written one and will be due again once it has settled.
// A change noted after reload_started keeps the document due, as what was read may predate it.
bool reload_read(ReloadGate& gate, bool complete, std::int64_t now_ns);

}  // namespace zelvorine
