#include "shell/window_placement.h"

#include <gtest/gtest.h>

#include <ostream>

namespace nimbrel::shell {

void PrintTo(const ScreenRect& rect, std::ostream* out) {
    *out << rect.left << "," << rect.top << "-" << rect.right << "," << rect.bottom;
}

namespace {

// The main window's 1100 × 720 and 760 × 520 logical pixels at a DPI.
PlacementRequest main_window_at(int dpi, FrameInsets frame, ScreenRect work_area) {
    const auto at = [dpi](int logical) { return logical * dpi / 96; };
    return PlacementRequest{at(1100), at(720), at(760), at(520), frame, work_area};
}

// Frames of a captioned, resizable window as the system reports them at each DPI.
constexpr FrameInsets frame_96{8, 31, 8, 8};
constexpr FrameInsets frame_144{11, 45, 11, 11};
constexpr FrameInsets frame_192{16, 60, 16, 16};

struct Case {
    const char* name;
    PlacementRequest request;
    ScreenRect placed;
};

TEST(WindowPlacement, FitsTheWorkAreaAtEveryScaling) {
    const Case cases[] = {
        {"1920x1080 at 100 %: the asked size, centred",
         main_window_at(96, frame_96, {0, 0, 1920, 1040}),
         {402, 140, 1518, 899}},
        // 1650 × 1080 inner would put the title bar 65 pixels above the screen.
        {"1920x1080 at 150 %: as high as the work area, title bar at its top",
         main_window_at(144, frame_144, {0, 0, 1920, 1008}),
         {124, 0, 1796, 1008}},
        {"3840x2160 at 200 %: the asked size, centred",
         main_window_at(192, frame_192, {0, 0, 3840, 2064}),
         {804, 274, 3036, 1790}},
        {"1366x768 at 100 %: shortened to the work area",
         main_window_at(96, frame_96, {0, 0, 1366, 728}),
         {125, 0, 1241, 728}},
        {"1366x768 at 150 %: as wide as the screen, the minimum height from the top",
         main_window_at(144, frame_144, {0, 0, 1366, 728}),
         {0, 0, 1366, 836}},
        {"a work area smaller than the minimum: the minimum at its top left corner",
         main_window_at(192, frame_192, {1920, 40, 3286, 768}),
         {1920, 40, 3472, 1156}},
        {"a monitor left of the primary one",
         main_window_at(96, frame_96, {-1920, 0, 0, 1040}),
         {-1518, 140, -402, 899}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScreenRect placed = centred_placement(c.request);
        EXPECT_EQ(placed, c.placed);
        // Never smaller inside than the minimum, never above or left of the work area.
        const FrameInsets& frame = c.request.frame;
        EXPECT_GE(placed.width() - frame.left - frame.right, c.request.min_width);
        EXPECT_GE(placed.height() - frame.top - frame.bottom, c.request.min_height);
        EXPECT_GE(placed.top, c.request.work_area.top);
        EXPECT_GE(placed.left, c.request.work_area.left);
    }
}

}  // namespace
}  // namespace nimbrel::shell
