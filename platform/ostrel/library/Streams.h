#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "CallbackSlot.h"
#include "SessionChild.h"

namespace DeviceMedia {
struct BlockInfo;
}

// Past this many bytes waiting for a slow callback, a stream's blocks are dropped up to the
// next key frame that finds room, key frames too: a device that sends nothing but key frames
// fills no more memory than one that sends a whole stream. Reader thread only.
class KeyFrameGate
{
public:
    static constexpr size_t kMaxQueuedBytes = 8u << 20;

    // Whether a block goes on to the callback, with `queued` bytes waiting already.
    bool admits(size_t queued, bool key);

private:
    bool m_bWaitForKey = false;
};

// A live stream of one channel. Blocks arrive on the reader thread and reach the callbacks on
// the stream's worker. Delivery starts at a key frame once a first callback is set, and when
// the callbacks fall behind, frames are dropped up to the next key frame: a decoder always gets
// a stream it can decode. The device starts sending as soon as it has answered, before the
// caller can set a callback on the new handle, so until the first callback is set the frames
// from the last key frame on are held for it.
class LiveStream : public SessionChild
{
public:
    LiveStream(int handle, std::shared_ptr<Session> session, int channel, int streamType);

    void setBlockCallback(OSTREL_DataCallback callback, void* user);
    void setFrameCallback(OSTREL_FrameCallback callback, void* user);
    bool clearBlockCallback(OSTREL_DataCallback callback)
    {
        return m_blockCallback.clear(callback);
    }
    bool clearFrameCallback(OSTREL_FrameCallback callback)
    {
        return m_frameCallback.clear(callback);
    }
    void onData(std::vector<uint8_t>&& block) override;

private:
    struct Frame {
        OSTREL_FRAME_INFO info{};
        std::vector<uint8_t> block;
    };
    std::shared_ptr<Frame> nextFrame(const DeviceMedia::BlockInfo& info,
                                     std::vector<uint8_t>&& block);
    void hold(std::shared_ptr<Frame> frame, bool key);
    void releaseHeld();
    void postFrame(std::shared_ptr<Frame> frame);
    void deliver(Frame& frame);
    bool hasCallback() const { return m_blockCallback.isSet() || m_frameCallback.isSet(); }

    const int m_nChannel;
    const int m_nStreamType;
    // Reader thread only: what the last key frame said.
    OSTREL_FRAME_INFO m_last{};
    KeyFrameGate m_gate;
    std::atomic<bool> m_bStartAtKey{true};
    // Frames that came before the first callback was set; m_bHolding ends with that callback.
    std::mutex m_heldMutex;
    bool m_bHolding = true;
    std::vector<std::shared_ptr<Frame>> m_held;
    size_t m_nHeldBytes = 0;
    CallbackSlot<OSTREL_DataCallback> m_blockCallback;
    CallbackSlot<OSTREL_FrameCallback> m_frameCallback;
};

// A playback of recordings: blocks go to the data callback (through the key-frame gate), the
// end to the position callback.
class Playback : public SessionChild
{
public:
    Playback(int handle, std::shared_ptr<Session> session, OSTREL_DataCallback data,
             OSTREL_PositionCallback position, void* user);
    void onData(std::vector<uint8_t>&& block) override;
    void onEvent(const Json::Value& event) override;

private:
    KeyFrameGate m_gate;
    CallbackSlot<OSTREL_DataCallback> m_data;
    CallbackSlot<OSTREL_PositionCallback> m_position;
};

// A talk: device audio to the callback, our audio to the device.
class Talk : public SessionChild
{
public:
    Talk(int handle, std::shared_ptr<Session> session, OSTREL_TalkCallback callback, void* user);
    bool send(const char* data, int length);
    void onData(std::vector<uint8_t>&& block) override;

private:
    CallbackSlot<OSTREL_TalkCallback> m_callback;
};

// The block's OSTREL_FRAME_ type, or 0 when the block is malformed or not whole.
int blockFrameType(const std::vector<uint8_t>& block);
