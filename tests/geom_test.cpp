#include <gtest/gtest.h>
#include "geom/trig.h"
TEST(Trig, Smoke) { geom::build_trig_tables(); EXPECT_EQ(geom::isin(30), 32767); }
