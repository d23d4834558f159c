#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/ostrel/Ostrel.h"

// Collects what the data callbacks of one handle deliver, checking each block as it comes.
class StreamRecorder
{
public:
    struct Frame {
        int type;      // from the frame record or the data kind
        int blockType; // from the block's own header; 0 when the block is malformed
        int encode;
        int fps;
        int width;
        int height;
        int length;
        std::chrono::steady_clock::time_point arrival;
    };
    struct Position {
        int total;
        int current;
    };

    static int onFrame(int handle, const OSTREL_FRAME_INFO* frame, void* user);
    static int onBlock(int handle, int kind, const unsigned char* data, int length, void* user);
    static void onPosition(int handle, int total, int current, void* user);

    std::vector<Frame> frames() const;
    std::vector<Frame> videoFrames() const;
    std::vector<Position> positions() const;
    size_t count() const;
    int bytes() const;
    int ends() const;

private:
    void add(const Frame& frame, int bytes);

    mutable std::mutex m_mutex;
    std::vector<Frame> m_frames;
    std::vector<Position> m_positions;
    int m_nBytes = 0;
};
