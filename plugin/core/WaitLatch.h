#pragma once

// A signal that another thread gives once: a thread waits for it alone, or in poll() beside
// other descriptors.
class WaitLatch
{
public:
    WaitLatch();
    ~WaitLatch();
    WaitLatch(const WaitLatch&) = delete;
    WaitLatch& operator=(const WaitLatch&) = delete;

    // Any thread. The latch may be gone once this has returned: nothing of it is touched after
    // the signal.
    void open();
    bool isOpen() const;
    void wait() const;
    // Readable once open.
    int descriptor() const { return m_fd; }

private:
    const int m_fd;
};

// Opens the latch when it goes out of scope, however the scope is left.
class OpenOnExit
{
public:
    explicit OpenOnExit(WaitLatch& latch) : m_latch(latch) {}
    ~OpenOnExit() { m_latch.open(); }
    OpenOnExit(const OpenOnExit&) = delete;
    OpenOnExit& operator=(const OpenOnExit&) = delete;

private:
    WaitLatch& m_latch;
};
