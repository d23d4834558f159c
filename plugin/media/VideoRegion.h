#pragma once

// A region of the picture in 1/8192 of its width and height; (0, 0, -1, -1) is none and
// (0, 0, 8192, 8192) the whole picture.
struct VideoRegion {
    static constexpr int FULL = 8192;

    int left = 0;
    int top = 0;
    int right = -1;
    int bottom = -1;

    static VideoRegion whole() { return VideoRegion{0, 0, FULL, FULL}; }
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
    bool isSet() const { return width() != 0 && height() != 0; }
    bool operator==(const VideoRegion& other) const
    {
        return left == other.left && top == other.top && right == other.right &&
               bottom == other.bottom;
    }
    bool operator!=(const VideoRegion& other) const { return !(*this == other); }
};
