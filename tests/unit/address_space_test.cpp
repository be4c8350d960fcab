#include "base/address_space.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace zelvorine {
namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

TEST(AddressSpace, RoomIsWhatTheLimitLeavesBeyondTheUse) {
  struct Case {
    std::optional<std::uint64_t> limit, used;
    bool room;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true},     // no limit: always room, even unmeasured
      {std::nullopt, 100000 * MiB, true},
      {1000 * MiB, 808 * MiB, true},          // exactly the room left
      {1000 * MiB, 809 * MiB, false},
      {1000 * MiB, 1200 * MiB, false},        // mapped beyond the limit (set after the start)
      {1000 * MiB, std::nullopt, false},      // under a limit an unknown use leaves none
  };
  for (const Case& c : cases) {
    EXPECT_EQ(address_space_room(c.limit, c.used, 192 * MiB), c.room)
        << (c.limit ? *c.limit / MiB : 0) << " " << (c.used ? *c.used / MiB : 0);
  }
}

TEST(AddressSpace, UseOfThisProcessIsMeasured) {
  const auto used = address_space_used();
  ASSERT_TRUE(used.has_value());
  EXPECT_GT(*used, MiB);
}

}  // namespace
}  // namespace zelvorine
