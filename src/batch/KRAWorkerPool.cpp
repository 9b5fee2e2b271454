#include "batch/KRAWorkerPool.h"

#include <algorithm>

KRAWorkerPool::KRAWorkerPool(size_t threads) : m_maxThreads(std::max<size_t>(threads, 1)) {}

KRAWorkerPool::~KRAWorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

KRAWorkerPool& KRAWorkerPool::shared()
{
    static auto* pool = new KRAWorkerPool(4);
    return *pool;
}

bool KRAWorkerPool::startWorker()
{
    try {
        m_threads.emplace_back([this] { run(); });
        return true;
    } catch (...) {
        return false;
    }
}

bool KRAWorkerPool::canTakeSlow() const
{
    // One worker stays free for quick jobs (a pool of one has no spare).
    return !m_slowJobs.empty() && m_slowRunning + 1 < std::max<size_t>(m_maxThreads, 2);
}

bool KRAWorkerPool::post(std::function<void()> job, Lane lane)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return false;
        // Threads are started as work arrives, up to the limit.
        if (m_idle == 0 && m_threads.size() < m_maxThreads && !startWorker() && m_threads.empty())
            return false;
        (lane == Lane::Slow ? m_slowJobs : m_jobs).push_back(std::move(job));
    }
    // Every waiter, as a woken one that may not take a slow job would keep it from the others.
    m_wake.notify_all();
    return true;
}

size_t KRAWorkerPool::threadCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads.size();
}

void KRAWorkerPool::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty() || canTakeSlow(); });
        --m_idle;
        const bool slow = m_jobs.empty();
        if (slow && !canTakeSlow())
            return; // stopping, and nothing left this worker may take (the slow workers drain theirs)
        std::deque<std::function<void()>>& queue = slow ? m_slowJobs : m_jobs;
        std::function<void()> job = std::move(queue.front());
        queue.pop_front();
        if (slow)
            ++m_slowRunning;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job that throws loses itself, not the worker.
        }
        job = nullptr; // what it holds goes before the lock is taken again
        lock.lock();
        if (slow) {
            --m_slowRunning;
            if (!m_slowJobs.empty())
                m_wake.notify_all();
        }
    }
}
