#include "shell/window_placement.h"

#include <algorithm>

namespace nimbrel::shell {

namespace {

// One dimension: the inner length that fits `room` with the frame, and the outer start.
struct Span {
    int start = 0;
    int outer = 0;
};

Span fit_span(int wanted, int least, int frame_before, int frame_after, int room_start, int room) {
    const int frame = frame_before + frame_after;
    const int inner = std::max(std::min(wanted, room - frame), least);
    const int outer = inner + frame;
    // Centred; a window larger than the room starts at its edge, never before it.
    return Span{room_start + std::max((room - outer) / 2, 0), outer};
}

}  // namespace

ScreenRect centred_placement(const PlacementRequest& request) {
    const ScreenRect& work = request.work_area;
    const FrameInsets& frame = request.frame;
    const Span across =
        fit_span(request.width, request.min_width, frame.left, frame.right, work.left, work.width());
    const Span down =
        fit_span(request.height, request.min_height, frame.top, frame.bottom, work.top, work.height());
    return ScreenRect{across.start, down.start, across.start + across.outer, down.start + down.outer};
}

}  // namespace nimbrel::shell
