// The window's picture holders: the size a holder takes from the pictures given to it.
#include "picture_holder.h"

#include <gtest/gtest.h>

#include "canvas.h"

namespace vospera {
namespace {

// A picture with zero width or height counts as empty: the holder keeps its last size of 20 × 30
// but stores the empty picture.
TEST(PictureHolder, TakesTheSizeOfEveryNonEmptyPicture)
{
    PictureHolder holder(510, 637);
    holder.assign(Picture(20, 30, 24));
    EXPECT_EQ(holder.width(), 20);
    EXPECT_EQ(holder.height(), 30);
    holder.assign(Picture());
    EXPECT_EQ(holder.width(), 20) << "an empty picture keeps the size";
    holder.assign(Picture(7, 0, 24));
    EXPECT_EQ(holder.height(), 30);
    EXPECT_TRUE(holder.picture().empty());
}

// take_sample gives the source its own copy of the display. Drawing on the display therefore
// leaves the source black, and revert restores the display from it.
TEST(DisplayAndSource, PaintingTheDisplayNeverReachesTheSourceNorSurvivesARevert)
{
    Picture display(5, 4, 24);
    DisplayAndSource holders;
    holders.display().assign(display);
    holders.take_sample();
    testing::Canvas canvas(holders.display().picture());
    canvas.set_pen_color(0x3050C8u);
    canvas.move_to(0, 3);
    canvas.line_to(5, 3);
    ASSERT_EQ(holders.display().picture().pixel(0, 3), 0x3050C8u);
    EXPECT_EQ(holders.source().picture().pixel(0, 3), 0u);
    holders.revert();
    EXPECT_EQ(holders.display().picture().pixel(0, 3), 0u);
}

}  // namespace
}  // namespace vospera
