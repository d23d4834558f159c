/*
 * Counts down byte and file allowances, taking nothing when a request exceeds what is left. A step
 * ends at its deadline or when the watched stop flag turns true.
 */
#include "UnpackBudget.h"

CUnpackBudget::CUnpackBudget(uint64_t bytes, uint64_t files, std::chrono::milliseconds stepTime)
    : m_nBytesLeft(bytes), m_nFilesLeft(files), m_deadline(Clock::now() + stepTime)
{
}

bool CUnpackBudget::takeBytes(uint64_t bytes)
{
    if (bytes > m_nBytesLeft)
        return false;
    m_nBytesLeft -= bytes;
    return true;
}

bool CUnpackBudget::takeFiles(uint64_t count)
{
    if (count > m_nFilesLeft)
        return false;
    m_nFilesLeft -= count;
    return true;
}

void CUnpackBudget::startStep(std::chrono::milliseconds stepTime)
{
    m_deadline = Clock::now() + stepTime;
}

bool CUnpackBudget::expired() const
{
    return (m_pStop && m_pStop->load()) || Clock::now() >= m_deadline;
}

std::chrono::milliseconds CUnpackBudget::timeLeft() const
{
    if (expired())
        return std::chrono::milliseconds(0);
    // Rounded up, so a step that has not expired never reports 0 ms.
    return std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now());
}
