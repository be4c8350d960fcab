// gpu_timer.hpp: each live frame's GPU time, from GL timer queries (GL_TIME_ELAPSED).
//
// A small ring of query objects: frame n's result is read once the GPU has it, a frame or two
// later, so that nothing ever waits on the GPU. A frame whose slot is still busy goes unmeasured.
// A driver whose timer counts no bits (or that has no timer queries) gives no measurement at all;
// the caller then falls back on the time between buffer swaps.
//
// Created by the live path with the context current, used on the main thread; the queries go with
// the context. GL failures throw FatalError naming the call.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace zelvorine {

// One measured frame: its GPU time and the sample count it was drawn with.
struct GpuTime {
  std::int64_t ns = 0;  // GPU time of the frame's draw and blit
  int samples = 0;      // the count it was drawn with
};

class GpuTimer {
 public:
  GpuTimer();
  GpuTimer(const GpuTimer&) = delete;
  GpuTimer& operator=(const GpuTimer&) = delete;

  // Whether the driver measures anything; without it begin() and end() do nothing.
  bool available() const { return available_; }

  // Brackets one frame's GPU work. begin() returns false when the frame goes unmeasured (the
  // next slot still waits for its result, or no timer).
  bool begin(int samples);
  void end();

  // The results that are ready, oldest first, appended to `out`.
  void collect(std::vector<GpuTime>& out);

 private:
  static constexpr std::size_t kDepth = 4;
  struct Slot {
    unsigned query = 0;    // the query object
    bool pending = false;  // begun and ended, its result not yet read
    int samples = 0;       // the count of the frame it measures
  };
  std::array<Slot, kDepth> slots_{};
  std::size_t next_ = 0;    // the slot the next frame uses
  std::size_t oldest_ = 0;  // the oldest slot that may be pending
  bool available_ = false;
  bool running_ = false;  // between begin() and end()
};

}  // namespace zelvorine
