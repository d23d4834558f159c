/*
 * Runs a request's work on another thread, then completes and sends the deferred answer on the
 * server's thread.
 */
#include "AutoTestRequest.h"

#include <exception>

#include <QtDebug>

#include "OffThread.h"

void AutoTestRequest::answerOffThread(std::function<void(Json::Value& answer)> work,
                                      std::function<void(AutoTestReply& reply)> then)
{
    const std::shared_ptr<AutoTestReply> later = answerLater();
    // Copied by value, because the request itself must not be touched once the work has left this
    // thread.
    const int failure = failureRet;
    OffThread::run(
        pServer,
        [later, failure, work = std::move(work)] {
            try {
                work(later->answer());
            } catch (const std::exception& error) {
                qDebug() << "automatic test failed:" << error.what();
                later->setRet(failure);
            } catch (...) {
                qDebug() << "automatic test failed";
                later->setRet(failure);
            }
        },
        [later, then = std::move(then)] {
            // `then` runs before sending, so it can still change the answer.
            if (then)
                then(*later);
            later->send();
        });
}
