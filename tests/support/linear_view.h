// The linear view of an image, held against its sectors read one by one.
#pragma once

#include <string>

#include "core/disk_image.h"

namespace zota::test {

// Every image's linear view is the data of its present sectors end to end, in
// the view's order: by C, H, R when the IDs are consistent (each track's sectors
// one (C, H) that no other track has, no R twice on a track), else track by
// track in slot order. Here the sectors are taken through the image's own track
// and sector operations and read one by one, and the whole view is read at once.
// Empty when they agree (or a sector cannot be read, which the view need not
// match); else where they differ first.
std::string linear_view_mismatch(DiskImage& image);

}  // namespace zota::test
