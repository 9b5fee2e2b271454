// A small pool of worker threads for the batch converter's background reads (folder listings,
// file scans, information), so that opening a folder with a thousand sub-folders queues a
// thousand small jobs rather than starting a thousand threads. Jobs of a lane run in the order
// given. Listings are quick and the user waits for them; probing a folder's files for the
// table's columns can take minutes. So quick jobs go before slow ones, and slow ones never take
// the last worker: a folder made while a big folder is probed still shows at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class KRAWorkerPool {
public:
    explicit KRAWorkerPool(size_t threads);
    // Runs what is queued, then joins the workers.
    ~KRAWorkerPool();
    KRAWorkerPool(const KRAWorkerPool&) = delete;
    KRAWorkerPool& operator=(const KRAWorkerPool&) = delete;

    // The pool the folder tree uses (never destroyed: jobs may still run at exit).
    static KRAWorkerPool& shared();

    enum class Lane { Quick, Slow };
    // False when no worker could be started (the job is then not run).
    bool post(std::function<void()> job, Lane lane = Lane::Quick);
    size_t threadCount() const;

private:
    void run();
    bool startWorker();
    // Under the lock.
    bool canTakeSlow() const;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::deque<std::function<void()>> m_slowJobs;
    size_t m_slowRunning = 0;
    std::vector<std::thread> m_threads;
    size_t m_maxThreads;
    size_t m_idle = 0;
    bool m_stopping = false;
};
