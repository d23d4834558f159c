#pragma once

#include <QString>

// A titled top-level window that holds the input focus on an X display, for tests.
class TestXWindow
{
public:
    TestXWindow(const QString& display, const QString& title);
    ~TestXWindow();
    TestXWindow(const TestXWindow&) = delete;
    TestXWindow& operator=(const TestXWindow&) = delete;

    unsigned long id() const { return m_window; }

private:
    void* m_display = nullptr;
    unsigned long m_window = 0;
};
