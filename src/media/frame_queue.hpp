// frame_queue.hpp: the bounded hand-over of frames from the frame loop to the encoder's thread.
//
// Owns no pixels, only the order of a fixed set of slot numbers 0 .. slots-1, each naming a frame
// buffer that its user holds: the producer (the main thread) takes a free slot, fills its buffer
// and pushes it; the consumer (the encoder's thread) pops the slots in the order they were
// pushed, encodes them and releases them. At most `slots` frames are ever in flight, which bounds
// the export's memory. Exactly one producer and one consumer; every call may block on the
// queue's mutex only. Never throws after construction; a consumer that fails calls fail(), which
// wakes the producer with no slot, and the producer closes the queue when it has no more frames.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace zelvorine {

class FrameQueue {
 public:
  // A queue of `slots` slots (at least 1), all free.
  explicit FrameQueue(std::size_t slots);

  // Producer: a free slot, waiting while every slot is filled or being encoded; no slot once the
  // consumer has failed or given up.
  std::optional<std::size_t> acquire();
  // Producer: the slot taken with acquire() is filled; the consumer takes slots in this order.
  void push(std::size_t slot);
  // Producer: no more slots will be pushed; the consumer drains what was pushed, then stops.
  void close();

  // Consumer: the oldest pushed slot, waiting for one; no slot once the queue is closed and
  // drained, or abandoned.
  std::optional<std::size_t> pop();
  // Consumer: the popped slot's frame has been used; its slot is free again.
  void release(std::size_t slot);
  // Consumer: it has failed and takes no more slots; a waiting producer wakes with no slot.
  void fail();

  // Either side: stop at once, dropping the frames still queued (for an early end on an error).
  void abandon();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;  // signalled on every change of the fields below
  std::deque<std::size_t> free_;     // slots the producer may take
  std::deque<std::size_t> filled_;   // slots pushed and not yet popped, oldest first
  bool closed_ = false;              // the producer has pushed its last slot
  bool stopped_ = false;             // the consumer failed or the queue was abandoned
};

}  // namespace zelvorine
