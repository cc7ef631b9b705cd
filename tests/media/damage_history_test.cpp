#include "platform/x11/damage_history.h"

#include <gtest/gtest.h>

namespace orvalith {
namespace {

TEST(DamageHistoryTest, StaleAreaCoversEveryChangeSinceTheBufferWasFilled) {
  DamageHistory history(4);
  int a = 0, b = 0, c = 0;  // three buffers, by address
  history.record({0, 0, 100, 100});
  EXPECT_FALSE(history.staleArea(&a)) << "a buffer never filled is read whole";
  history.filled(&a, {});

  history.record({10, 10, 20, 20});
  EXPECT_FALSE(history.staleArea(&b));
  history.filled(&b, {50, 50, 60, 60});  // the cursor was drawn into b

  history.record({30, 30, 40, 40});
  EXPECT_EQ(history.staleArea(&a), (PixelRect{10, 10, 40, 40}));  // both changes since frame 1
  history.filled(&a, {});
  history.record({});  // a refresh without damage
  EXPECT_EQ(history.staleArea(&a), (PixelRect{}));
  EXPECT_EQ(history.staleArea(&b), (PixelRect{30, 30, 60, 60}));  // change 3 and its cursor
  EXPECT_FALSE(history.staleArea(&c));

  // Changes older than the depth are forgotten: such a buffer is read whole.
  for (int i = 0; i < 4; ++i) history.record({0, 0, 1, 1});
  EXPECT_FALSE(history.staleArea(&b));
  history.reset();
  EXPECT_FALSE(history.staleArea(&a));
}

TEST(DamageHistoryTest, RectanglesUniteAndClip) {
  EXPECT_EQ((PixelRect{0, 0, 10, 10}.united({20, 5, 30, 8})), (PixelRect{0, 0, 30, 10}));
  EXPECT_EQ((PixelRect{}.united({1, 2, 3, 4})), (PixelRect{1, 2, 3, 4}));
  EXPECT_EQ((PixelRect{-5, -5, 10, 10}.clipped(8, 20)), (PixelRect{0, 0, 8, 10}));
  EXPECT_TRUE((PixelRect{50, 50, 60, 60}.clipped(40, 40)).empty());
}

}  // namespace
}  // namespace orvalith
