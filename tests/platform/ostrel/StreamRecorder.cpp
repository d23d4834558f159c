/*
 * Its static callbacks receive the recorder as the user pointer and, under one mutex, append each
 * delivered frame, block or position report. Every block is also parsed with
 * DeviceMedia::parseHeader. Tests can then compare the type the library claimed with the type the
 * block's own header gives. Readers get copies taken under the lock.
 */
#include "StreamRecorder.h"

#include "platform/mediaformat/DeviceMediaBlock.h"

namespace {

int blockTypeOf(const unsigned char* data, int length)
{
    DeviceMedia::BlockInfo info;
    // A block counts only when its header parses and its blockSize() equals the delivered length
    // exactly, so a block with bytes lost or added gets type 0.
    if (!data || length <= 0 ||
        DeviceMedia::parseHeader(data, size_t(length), info) != DeviceMedia::ParseResult::Ok ||
        info.blockSize() != size_t(length))
        return 0;
    switch (info.kind) {
    case DeviceMedia::BlockKind::KeyFrame:
        return OSTREL_FRAME_KEY;
    case DeviceMedia::BlockKind::OtherFrame:
        return OSTREL_FRAME_OTHER;
    case DeviceMedia::BlockKind::Audio:
        return OSTREL_FRAME_AUDIO;
    }
    // Any kind not handled by the switch also gives 0.
    return 0;
}

} // namespace

int StreamRecorder::onFrame(int, const OSTREL_FRAME_INFO* frame, void* user)
{
    Frame seen{frame->nFrameType,  blockTypeOf(frame->pData, frame->nLength),
               frame->nEncodeType, frame->nFrameRate,
               frame->nWidth,      frame->nHeight,
               frame->nLength,     std::chrono::steady_clock::now()};
    static_cast<StreamRecorder*>(user)->add(seen, frame->nLength);
    return 1;
}

int StreamRecorder::onBlock(int, int kind, const unsigned char* data, int length, void* user)
{
    // Raw blocks carry no encode, rate or size fields, so those are recorded as 0.
    Frame seen{kind,   blockTypeOf(data, length),       0, 0, 0, 0,
               length, std::chrono::steady_clock::now()};
    static_cast<StreamRecorder*>(user)->add(seen, length);
    return 1;
}

void StreamRecorder::onPosition(int, int total, int current, void* user)
{
    auto* self = static_cast<StreamRecorder*>(user);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_positions.push_back({total, current});
}

void StreamRecorder::add(const Frame& frame, int bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.push_back(frame);
    m_nBytes += bytes;
}

std::vector<StreamRecorder::Frame> StreamRecorder::frames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

// Filters on the type the callback reported, not on blockType, so a frame whose own header failed
// to parse still counts as video unless it was reported as audio.
std::vector<StreamRecorder::Frame> StreamRecorder::videoFrames() const
{
    std::vector<Frame> video;
    for (const Frame& frame : frames()) {
        if (frame.type != OSTREL_FRAME_AUDIO)
            video.push_back(frame);
    }
    return video;
}

std::vector<StreamRecorder::Position> StreamRecorder::positions() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_positions;
}

size_t StreamRecorder::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames.size();
}

int StreamRecorder::bytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nBytes;
}

// Counts the position reports whose current equals OSTREL_POSITION_END, meaning how many times the
// end was reported.
int StreamRecorder::ends() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int ends = 0;
    for (const Position& position : m_positions)
        ends += position.current == OSTREL_POSITION_END ? 1 : 0;
    return ends;
}
