/*
 * Runs each file conversion on a thread of its own, with all threads held by one process-wide
 * Conversions object. start() opens the source and the writer on the caller's thread, so failures
 * are returned at once. add() then moves both into a thread that copies frames until the source
 * ends, a write fails or cancellation is set, and reports progress through the callback. Finished
 * threads are joined on the next add(), and the static's destructor cancels and joins the rest.
 */
#include "FileConverter.h"

#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include <QFile>

#include "AviRecordWriter.h"
#include "FileSource.h"

namespace {

// About a hundred progress calls per conversion.
constexpr int kProgressSteps = 100;

class Conversions
{
public:
    ~Conversions()
    {
        // Set before taking the lock, so running loops stop while the destructor waits to join
        // them.
        m_bCancelled = true;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Job& job : m_jobs)
            job.thread.join();
    }

    void add(std::unique_ptr<FileSource> source, std::unique_ptr<AviRecordWriter> writer,
             const QString& target, PICTOR_ConvertPosCallback callback, void* user)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        joinFinished();
        m_jobs.emplace_back();
        Job& job = m_jobs.back();
        // The thread holds a reference to its Job; a std::list keeps that element's address fixed
        // while other jobs are added and erased.
        job.thread = std::thread([this, &job, source = std::move(source),
                                  writer = std::move(writer), target, callback, user]() mutable {
            convert(*source, *writer, target, callback, user);
            // Set last, so joinFinished() only joins a thread whose work is over.
            job.finished = true;
        });
    }

private:
    struct Job {
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    void joinFinished()
    {
        for (auto job = m_jobs.begin(); job != m_jobs.end();) {
            if (job->finished) {
                job->thread.join();
                job = m_jobs.erase(job);
            } else {
                ++job;
            }
        }
    }

    void convert(FileSource& source, AviRecordWriter& writer, const QString& target,
                 PICTOR_ConvertPosCallback callback, void* user)
    {
        const int total = int(std::min<int64_t>(source.pictureCount(), INT32_MAX));
        // With 250 pictures the step is 2, so calls come at 2, 4 … 248; the last one, with the
        // total, comes after the loop.
        const int step = std::max(1, total / kProgressSteps);
        int done = 0;
        bool written = true;
        EncodedFrame frame;
        while (written && !m_bCancelled && source.next(frame)) {
            written = writer.write(frame);
            if (frame.isVideo() && ++done % step == 0 && done < total && callback)
                callback(done, total, user);
        }
        // finish() runs even after a failed write; a target holding no pictures counts as a
        // failure.
        written = writer.finish() && written && writer.holdsPictures();
        // When cancelled, the target is kept and the callback is not called.
        if (m_bCancelled)
            return;
        if (!written)
            QFile::remove(target);
        if (callback)
            callback(written ? total : -1, total, user);
    }

    std::mutex m_mutex;
    std::list<Job> m_jobs;
    std::atomic<bool> m_bCancelled{false};
};

Conversions& conversions()
{
    static Conversions instance;
    return instance;
}

} // namespace

namespace FileConverter {

int start(const QString& source, const QString& target, PICTOR_ConvertPosCallback callback,
          void* user)
{
    int error = PICTOR_NOERROR;
    std::unique_ptr<FileSource> input = FileSource::open(source, error);
    if (!input)
        return error;
    auto writer = std::make_unique<AviRecordWriter>();
    if (!writer->open(target))
        return PICTOR_ERR_FILE;
    conversions().add(std::move(input), std::move(writer), target, callback, user);
    return PICTOR_NOERROR;
}

} // namespace FileConverter
