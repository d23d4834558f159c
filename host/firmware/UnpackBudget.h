#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// Bounds of one unpack of a program archive. Real programs stay far below them: a device's
// flash holds tens of megabytes in a few thousand files, and each step takes seconds.
constexpr uint64_t kMaxUnpackBytes = uint64_t(1) << 30;
constexpr uint64_t kMaxUnpackFiles = 100000;
constexpr std::chrono::milliseconds kUnpackStepTime{120000};

// What one unpack may still write, shared by its steps (the archive, then each partition
// image), and until when the step at work may go on. Shared data, holes and compression let a
// small archive describe far more output than it holds; the budget stops it.
class CUnpackBudget
{
public:
    using Clock = std::chrono::steady_clock;

    explicit CUnpackBudget(uint64_t bytes = kMaxUnpackBytes, uint64_t files = kMaxUnpackFiles,
                           std::chrono::milliseconds stepTime = kUnpackStepTime);

    // Takes what one more output needs: its bytes, or a file or folder. False, taking nothing,
    // when that much is not left.
    bool takeBytes(uint64_t bytes);
    bool takeFiles(uint64_t count = 1);
    uint64_t bytesLeft() const { return m_nBytesLeft; }
    uint64_t filesLeft() const { return m_nFilesLeft; }

    // The next step may run for `stepTime` from now.
    void startStep(std::chrono::milliseconds stepTime);
    // `stop`, kept by the caller, asks every step to end at once when it turns true.
    void watch(const std::atomic<bool>* stop) { m_pStop = stop; }
    // The step's time is up, or the unpack was asked to stop.
    bool expired() const;
    std::chrono::milliseconds timeLeft() const;

private:
    uint64_t m_nBytesLeft;
    uint64_t m_nFilesLeft;
    Clock::time_point m_deadline;
    const std::atomic<bool>* m_pStop = nullptr;
};
