#pragma once
// Where a window opens: its asked size where the screen's work area holds it, otherwise the
// largest size that fits, never below its minimum, centred, with its title bar on the screen.
// Pure arithmetic on physical pixels, so that every scaling and screen size can be tried
// without a window.

namespace nimbrel::shell {

/// A rectangle in screen coordinates, physical pixels; `right` and `bottom` are exclusive.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const ScreenRect&) const = default;
};

/// How far the frame (borders and title bar) reaches beyond the inner area on each side.
struct FrameInsets {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

/// What a window asks for, in physical pixels at the DPI of the monitor it opens on.
struct PlacementRequest {
    int width = 0;  ///< inner size
    int height = 0;
    int min_width = 0;  ///< minimum inner size
    int min_height = 0;
    FrameInsets frame;
    ScreenRect work_area;  ///< the monitor's area without the taskbar
};

/// The window's outer rectangle, frame included: the asked inner size where it fits in the
/// work area, otherwise per side the largest that fits but not below the minimum; centred in
/// the work area, and never left of or above it, so that the title bar (the handle that moves
/// the window) stays reachable even when the minimum is larger than the screen.
ScreenRect centred_placement(const PlacementRequest& request);

}  // namespace nimbrel::shell
