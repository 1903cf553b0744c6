// How closely the window's frames of the store's changes follow each other.
#pragma once

#include <chrono>

namespace pelwin::ui {

// The shortest time between two frames: one display frame.
inline constexpr std::chrono::milliseconds kFrameInterval{16};
// Under a capture that changes the store without pause, frames come no more
// often than keeps the GUI thread busy for this share of the time, and never
// further apart than kLongestGap. The other half stays the user's: typing,
// scrolling and the menus are answered between frames.
inline constexpr double kBusyShare = 0.5;
inline constexpr std::chrono::milliseconds kLongestGap{100};

// The least time from a frame that begins now to the next one, from what the
// GUI thread spent since the frame before began (that frame, its painting,
// and whatever else the thread did), how long ago that was, and the gap that
// frame planned. After a quiet moment (over kLongestGap beyond the planned
// gap) the spending says nothing of a frame's cost, and the next frame may
// follow at the next display frame.
std::chrono::nanoseconds frameGap(std::chrono::nanoseconds spent, std::chrono::nanoseconds sinceLast,
                                  std::chrono::nanoseconds planned = {});

}  // namespace pelwin::ui
