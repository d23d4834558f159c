#pragma once

#include <functional>

class QObject;

// The one thread of the process on which Qt Multimedia objects live.
namespace AudioThread {
// An object living on the audio thread, to parent or to invoke on; null without a
// QCoreApplication.
QObject* context();
// Runs `work` on the audio thread and waits for it; false when there is no audio thread.
bool runAndWait(const std::function<void()>& work);
} // namespace AudioThread
