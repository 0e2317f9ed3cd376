#include <gtest/gtest.h>

#include "params/ParamTable.h"

TEST (ParamTable, HasThirtyOneRows)
{
    EXPECT_EQ (SurlaParam::table().size(), 31u);
}
