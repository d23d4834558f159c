/*
 * Turns media blocks that arrive on the reader thread into callback deliveries for live streams,
 * playbacks and talks. Each block is parsed by the device media header parser, and the declared
 * size must fill its vector exactly. Delivery goes through a posted task that carries the block's
 * size as its queued bytes, so each class's dropping rule compares queuedBytes() against
 * KeyFrameGate::kMaxQueuedBytes. A live stream builds an OSTREL_FRAME_INFO from the last key
 * frame's metadata and holds frames until its first callback is set, under the same mutex that
 * orders new frames.
 */
#include "Streams.h"

#include <ctime>

#include "platform/mediaformat/DeviceMediaBlock.h"

using namespace DeviceMedia;

namespace {

// Maps a parsed block kind to its OSTREL_FRAME_ value; a kind outside the three listed gives 0,
// which callers treat as not deliverable.
int frameTypeOf(BlockKind kind)
{
    switch (kind) {
    case BlockKind::KeyFrame:
        return OSTREL_FRAME_KEY;
    case BlockKind::Audio:
        return OSTREL_FRAME_AUDIO;
    case BlockKind::OtherFrame:
        return OSTREL_FRAME_OTHER;
    }
    return 0;
}

// Truncated blocks and blocks with trailing bytes both fail, because the size the header declares
// must equal the vector's size.
bool parseWholeBlock(const std::vector<uint8_t>& block, BlockInfo& info)
{
    return parseHeader(block.data(), block.size(), info) == ParseResult::Ok &&
           info.blockSize() == block.size();
}

// Fills the date fields in UTC through gmtime_r; tm_year counts from 1900 and tm_mon from 0, so 0
// seconds gives 1970-01-01 00:00:00.
void setTime(OSTREL_FRAME_INFO& frame, uint32_t seconds)
{
    const time_t time = time_t(seconds);
    tm parts{};
    gmtime_r(&time, &parts);
    frame.nYear = parts.tm_year + 1900;
    frame.nMonth = parts.tm_mon + 1;
    frame.nDay = parts.tm_mday;
    frame.nHour = parts.tm_hour;
    frame.nMinute = parts.tm_min;
    frame.nSecond = parts.tm_sec;
}

} // namespace

bool KeyFrameGate::admits(size_t queued, bool key)
{
    // Once the queue passes the bound, only a key frame that arrives with the queue back within it
    // reopens the gate. A key frame with 9 MiB queued is still dropped, a non-key frame with 2 MiB
    // queued is dropped too, and a key frame with 2 MiB queued is admitted.
    if (queued > kMaxQueuedBytes)
        m_bWaitForKey = true;
    else if (key)
        m_bWaitForKey = false;
    return !m_bWaitForKey;
}

int blockFrameType(const std::vector<uint8_t>& block)
{
    BlockInfo info;
    return parseWholeBlock(block, info) ? frameTypeOf(info.kind) : 0;
}

LiveStream::LiveStream(int handle, std::shared_ptr<Session> session, int channel, int streamType)
    : SessionChild(handle, std::move(session)), m_nChannel(channel), m_nStreamType(streamType)
{
    m_last.nChannel = channel;
    m_last.nStreamType = streamType;
}

void LiveStream::setBlockCallback(OSTREL_DataCallback callback, void* user)
{
    // Setting a callback when none is set makes delivery start at the next key frame, and this
    // also holds after both callbacks were cleared.
    if (!hasCallback())
        m_bStartAtKey = true;
    m_blockCallback.set(callback, user);
    // Hands any held frames to the new callback; after the first release this does nothing.
    releaseHeld();
}

void LiveStream::setFrameCallback(OSTREL_FrameCallback callback, void* user)
{
    if (!hasCallback())
        m_bStartAtKey = true;
    m_frameCallback.set(callback, user);
    releaseHeld();
}

void LiveStream::onData(std::vector<uint8_t>&& block)
{
    BlockInfo info;
    if (!parseWholeBlock(block, info))
        return;
    const bool key = info.kind == BlockKind::KeyFrame;
    // Metadata comes from every whole key frame, even one the gate then drops, so later frames
    // carry the latest codec, size, rate and time.
    if (key) {
        m_last.nEncodeType = info.codec == CODEC_H265 ? OSTREL_ENCODE_H265 : OSTREL_ENCODE_H264;
        m_last.nFrameRate = info.frameRate;
        m_last.nWidth = info.width;
        m_last.nHeight = info.height;
        setTime(m_last, info.time);
    }
    if (!m_gate.admits(queuedBytes(), key))
        return;
    // Under the lock, so that held frames are posted before any that come after them.
    std::lock_guard<std::mutex> lock(m_heldMutex);
    // Until the first callback is set, frames go to the held list instead of the worker.
    if (m_bHolding) {
        hold(nextFrame(info, std::move(block)), key);
        return;
    }
    // With no callback, or while waiting for the first key frame after a callback was set, the
    // frame is not posted.
    if (!hasCallback() || (m_bStartAtKey && !key))
        return;
    m_bStartAtKey = false;
    postFrame(nextFrame(info, std::move(block)));
}

std::shared_ptr<LiveStream::Frame> LiveStream::nextFrame(const BlockInfo& info,
                                                         std::vector<uint8_t>&& block)
{
    auto frame = std::make_shared<Frame>();
    frame->info = m_last;
    // Every frame built here takes the next sequence number, including held frames that are later
    // dropped.
    ++m_last.nSequence;
    frame->info.nFrameType = frameTypeOf(info.kind);
    // Audio frames keep the key frame's other fields but get their own encoding.
    if (info.kind == BlockKind::Audio)
        frame->info.nEncodeType = OSTREL_ENCODE_G711A;
    frame->block = std::move(block);
    return frame;
}

// Keeps the frames from the last key frame on, within the same bound as the worker's queue.
void LiveStream::hold(std::shared_ptr<Frame> frame, bool key)
{
    const size_t bytes = frame->block.size();
    // A key frame restarts the list. A non-key frame with no key frame before it, or one that
    // would pass the bound, empties the list, so later non-key frames are dropped until the next
    // key frame and the list always begins with a key frame.
    if (key) {
        m_held.clear();
        m_nHeldBytes = 0;
    } else if (m_held.empty() || m_nHeldBytes + bytes > KeyFrameGate::kMaxQueuedBytes) {
        m_held.clear();
        m_nHeldBytes = 0;
        return;
    }
    m_held.push_back(std::move(frame));
    m_nHeldBytes += bytes;
}

void LiveStream::releaseHeld()
{
    std::lock_guard<std::mutex> lock(m_heldMutex);
    if (!m_bHolding || !hasCallback())
        return;
    m_bHolding = false;
    // The held list begins with a key frame, so the frames after it need not wait for another one.
    if (!m_held.empty())
        m_bStartAtKey = false;
    for (std::shared_ptr<Frame>& frame : m_held)
        postFrame(std::move(frame));
    m_held.clear();
    m_nHeldBytes = 0;
}

void LiveStream::postFrame(std::shared_ptr<Frame> frame)
{
    const size_t bytes = frame->block.size();
    // The frame is shared into the task so it outlives this call, and its size counts toward
    // queuedBytes() until the worker takes the task.
    post([this, frame] { deliver(*frame); }, bytes);
}

void LiveStream::deliver(Frame& frame)
{
    // The pointer is set on the worker, after the block has moved into the frame, so it points at
    // the frame's own storage.
    frame.info.pData = frame.block.data();
    frame.info.nLength = int(frame.block.size());
    // A frame goes to both callbacks when both are set.
    m_blockCallback.invoke([&](OSTREL_DataCallback callback, void* user) {
        callback(handle(), frame.info.nFrameType, frame.info.pData, frame.info.nLength, user);
    });
    m_frameCallback.invoke(
        [&](OSTREL_FrameCallback callback, void* user) { callback(handle(), &frame.info, user); });
}

Playback::Playback(int handle, std::shared_ptr<Session> session, OSTREL_DataCallback data,
                   OSTREL_PositionCallback position, void* user)
    : SessionChild(handle, std::move(session))
{
    m_data.set(data, user);
    m_position.set(position, user);
}

void Playback::onData(std::vector<uint8_t>&& block)
{
    const int type = blockFrameType(block);
    // Malformed blocks are skipped before the gate, so they neither open nor close it.
    if (type == 0 || !m_gate.admits(queuedBytes(), type == OSTREL_FRAME_KEY))
        return;
    // A shared vector keeps the lambda copyable, as the task's std::function needs.
    auto data = std::make_shared<std::vector<uint8_t>>(std::move(block));
    post(
        [this, data, type] {
            m_data.invoke([&](OSTREL_DataCallback callback, void* user) {
                callback(handle(), type, data->data(), int(data->size()), user);
            });
        },
        data->size());
}

void Playback::onEvent(const Json::Value& event)
{
    if (OstrelWire::textOf(event, "event") != "end")
        return;
    const int total = OstrelWire::intOf(event, "total");
    // Posted behind the earlier data, so the end reaches the position callback after every
    // admitted block.
    post([this, total] {
        m_position.invoke([&](OSTREL_PositionCallback callback, void* user) {
            callback(handle(), total, OSTREL_POSITION_END, user);
        });
    });
}

Talk::Talk(int handle, std::shared_ptr<Session> session, OSTREL_TalkCallback callback, void* user)
    : SessionChild(handle, std::move(session))
{
    m_callback.set(callback, user);
}

bool Talk::send(const char* data, int length)
{
    // Once the handle is closed this fails without touching the session.
    return !isClosed() &&
           session().sendData(handle(), reinterpret_cast<const uint8_t*>(data), size_t(length));
}

void Talk::onData(std::vector<uint8_t>&& block)
{
    // Sound that a slow callback has not taken is not worth keeping.
    if (blockFrameType(block) != OSTREL_FRAME_AUDIO ||
        queuedBytes() > KeyFrameGate::kMaxQueuedBytes)
        return;
    // Talk has no key-frame gate: while the queue is over the bound, audio is dropped block by
    // block.
    auto data = std::make_shared<std::vector<uint8_t>>(std::move(block));
    post(
        [this, data] {
            m_callback.invoke([&](OSTREL_TalkCallback callback, void* user) {
                callback(handle(), reinterpret_cast<const char*>(data->data()), int(data->size()),
                         OSTREL_FRAME_AUDIO, user);
            });
        },
        data->size());
}
