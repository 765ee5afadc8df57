/*
 * Runs submitted tasks in first-in first-out order on at most maxThreads_ workers, which are
 * created on demand. Submit queues the task under lock_ and either wakes an idle worker or adds a
 * new one. Each worker takes tasks from the front of queue_; when the queue is empty it waits up
 * to idleTimeout_ and ends if nothing arrives or the pool is stopping. An ended worker moves its
 * own thread object into finished_, and the next Submit or the destructor joins it outside lock_.
 */
#include "link/TransferPool.h"

#include <system_error>
#include <utility>

// A maxThreads of 0 becomes 1, so at least one worker can always be created.
TransferPool::TransferPool(std::size_t maxThreads, std::chrono::milliseconds idleTimeout)
    : maxThreads_(maxThreads > 0 ? maxThreads : 1), idleTimeout_(idleTimeout) {}

TransferPool::~TransferPool() {
    WorkerList ended;
    {
        std::unique_lock<std::mutex> lock(lock_);
        stopping_ = true;
        work_.notify_all();
        // Workers leave their loop only when the queue is empty, so everything still queued runs
        // before this wait ends.
        ended_.wait(lock, [this] { return workers_.empty(); });
        ended.splice(ended.end(), finished_);
    }
    JoinAll(ended);
}

TransferPool& TransferPool::Process() {
    static TransferPool* const pool = new TransferPool();
    return *pool;
}

bool TransferPool::Submit(Task task) {
    WorkerList ended;
    Task dropped;
    bool queued = true;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ended.splice(ended.end(), finished_);
        queue_.push_back(std::move(task));
        // Each idle worker takes one waiting task; a new worker for the rest.
        if (queue_.size() > idle_ && workers_.size() < maxThreads_ && !AddWorker() &&
            workers_.empty()) {
            dropped = std::move(queue_.back());
            queue_.pop_back();
            queued = false;
        }
        if (idle_ > 0)
            work_.notify_one();
    }
    JoinAll(ended);
    return queued;
}

bool TransferPool::AddWorker() {
    for (int attempt = 0; attempt < 5 && !creationFails_; ++attempt) {
        // The empty entry is added first so the new thread gets a valid iterator to its own slot.
        // If creation throws, the entry is erased and creation is retried, up to five times.
        workers_.emplace_back();
        const WorkerList::iterator self = std::prev(workers_.end());
        try {
            // The new thread waits for lock_, held here, so it finds its own
            // entry complete.
            *self = std::thread(&TransferPool::Work, this, self);
        } catch (const std::system_error&) {
            workers_.erase(self);
            continue;
        }
        if (workers_.size() > peak_)
            peak_ = workers_.size();
        return true;
    }
    return false;
}

void TransferPool::Work(WorkerList::iterator self) {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        if (queue_.empty()) {
            if (stopping_)
                break;
            ++idle_;
            const bool woken =
                work_.wait_for(lock, idleTimeout_, [this] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (!woken)
                break; // idle long enough: a quiet process keeps no threads
            continue;
        }
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        // Destroys the task and what it captured before lock_ is taken again.
        task = nullptr;
        lock.lock();
    }
    // Joined by the next Submit or by the destructor.
    finished_.splice(finished_.end(), workers_, self);
    ended_.notify_all();
}

void TransferPool::JoinAll(WorkerList& ended) {
    for (std::thread& t : ended) {
        if (!t.joinable())
            continue;
        // A thread cannot join itself, so if a worker ends up joining its own entry, that entry is
        // detached instead.
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
    ended.clear();
}

std::size_t TransferPool::Threads() const {
    std::lock_guard<std::mutex> guard(lock_);
    return workers_.size();
}

std::size_t TransferPool::PeakThreads() const {
    std::lock_guard<std::mutex> guard(lock_);
    return peak_;
}

std::size_t TransferPool::Queued() const {
    std::lock_guard<std::mutex> guard(lock_);
    return queue_.size();
}

void TransferPool::SetThreadCreationFails(bool fails) {
    std::lock_guard<std::mutex> guard(lock_);
    creationFails_ = fails;
}
