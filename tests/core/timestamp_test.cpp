#include "core/timestamp.h"

#include <gtest/gtest.h>

namespace tremora {
namespace {

TEST(TimeStamp, DayNumberOfKnownDates) {
    EXPECT_EQ(DayNumber(MakeTime(2000, 1, 1)), 2451544);
    EXPECT_EQ(DayNumber(MakeTime(1970, 1, 1)), 2440587);
}

}  // namespace
}  // namespace tremora
