/*
 * Passes slot numbers round a loop between two threads: free_, acquire(), push(), filled_, pop(),
 * release(), and back to free_. Between leaving one list and entering the other, a slot belongs to
 * the thread that took it. One mutex guards both lists and the flags.
 */
#include "media/frame_queue.hpp"

namespace zelvorine {

FrameQueue::FrameQueue(std::size_t slots) {
  // Zero slots become one, since acquire() would otherwise wait for a slot that never exists.
  for (std::size_t slot = 0; slot < (slots == 0 ? 1 : slots); ++slot) free_.push_back(slot);
}

std::optional<std::size_t> FrameQueue::acquire() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || !free_.empty(); });
  if (stopped_) return std::nullopt;
  const std::size_t slot = free_.front();
  free_.pop_front();
  return slot;
}

void FrameQueue::push(std::size_t slot) {
  {
    std::lock_guard lock(mutex_);
    filled_.push_back(slot);
  }
  changed_.notify_all();
}

void FrameQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::optional<std::size_t> FrameQueue::pop() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || closed_ || !filled_.empty(); });
  // After close() the queued slots still come out first; stopped_ drops them at once.
  if (stopped_ || filled_.empty()) return std::nullopt;
  const std::size_t slot = filled_.front();
  filled_.pop_front();
  return slot;
}

void FrameQueue::release(std::size_t slot) {
  {
    std::lock_guard lock(mutex_);
    free_.push_back(slot);
  }
  changed_.notify_all();
}

void FrameQueue::fail() {
  abandon();
}

void FrameQueue::abandon() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

}  // namespace zelvorine
