// The hand-over between the frame loop and the encoder's thread, with real threads: order,
// the bound on frames in flight, and the ends (drained close, a failing consumer, abandon).
#include "media/frame_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zelvorine {
namespace {

using namespace std::chrono_literals;

// A producer thread writes frame numbers into three slots' buffers as fast as it can, while the
// consumer reads them slowly: every frame arrives once, in order, each slot's content intact,
// and never more than three are out of the producer's hands.
TEST(FrameQueue, DeliversEveryFrameInOrderWithinItsBound) {
  constexpr std::size_t kSlots = 3;
  constexpr int kFrames = 200;
  FrameQueue queue(kSlots);
  std::vector<int> buffers(kSlots, -1);
  std::atomic<int> in_flight{0}, most_in_flight{0};

  std::thread producer([&] {
    for (int frame = 0; frame < kFrames; ++frame) {
      const auto slot = queue.acquire();
      ASSERT_TRUE(slot);
      const int now = ++in_flight;
      int seen = most_in_flight.load();
      while (now > seen && !most_in_flight.compare_exchange_weak(seen, now)) {
      }
      buffers[*slot] = frame;
      queue.push(*slot);
    }
    queue.close();
  });
  std::vector<int> received;
  while (const auto slot = queue.pop()) {
    if (received.size() % 50 == 0) std::this_thread::sleep_for(5ms);  // a slow encoder
    received.push_back(buffers[*slot]);
    --in_flight;
    queue.release(*slot);
  }
  producer.join();

  ASSERT_EQ(received.size(), static_cast<std::size_t>(kFrames));
  for (int frame = 0; frame < kFrames; ++frame) EXPECT_EQ(received[frame], frame);
  EXPECT_LE(most_in_flight.load(), static_cast<int>(kSlots));
}

// A producer waiting for a slot wakes with none when the consumer fails or the queue is
// abandoned, and abandoning drops the frames still queued.
TEST(FrameQueue, EndsWakeTheWaitingSide) {
  for (const bool by_failure : {true, false}) {
    SCOPED_TRACE(by_failure ? "consumer fails" : "abandoned");
    FrameQueue queue(1);
    const auto only = queue.acquire();
    ASSERT_TRUE(only);
    std::atomic<bool> woke{false};
    std::optional<std::size_t> got{0};
    std::thread producer([&] {
      got = queue.acquire();  // every slot is taken: waits
      woke = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(woke.load());
    if (by_failure) {
      queue.fail();
    } else {
      queue.abandon();
    }
    producer.join();
    EXPECT_FALSE(got);
    EXPECT_FALSE(queue.pop());
  }

  FrameQueue queue(2);
  queue.push(*queue.acquire());
  queue.abandon();  // the frame still queued is dropped
  EXPECT_FALSE(queue.pop());
}

}  // namespace
}  // namespace zelvorine
