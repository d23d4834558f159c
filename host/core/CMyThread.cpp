#include "CMyThread.h"

CMyThread::CMyThread(QObject* parent) : QThread(parent) {}

CMyThread::~CMyThread()
{
    m_pCallback = nullptr;
    if (isRunning()) {
        exit(0);
        // A QThread destroyed while running aborts the process; the owner's callback is
        // expected to have been told to stop, so wait for it to return.
        wait();
    }
}

void CMyThread::setCallback(Callback callback, void* value)
{
    m_pCallback = callback;
    m_pValue = value;
}

void CMyThread::run()
{
    if (m_pCallback)
        m_pCallback(m_pValue);
}
