#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

// The most transfer threads one process runs at once. A transfer waits on its
// device most of the time and costs a thread's stack, a subscription and a
// few buffers: 256 keep a bench's wire busy (its largest batches are a few
// hundred devices, and each transfer is paced by its device's answers, not by
// the processor), while staying far below any host's thread limit (tens of
// thousands), so a segment answering with thousands of forged addresses can
// make jobs wait but never exhausts the threads the rest of the program needs.
inline constexpr std::size_t kMaxTransferThreads = 256;

// A bounded set of worker threads that run transfers in the order they were
// submitted. Workers are created on demand, up to the bound, and end once they
// have been idle for a while, so a process that never transfers has none.
// Tasks beyond the bound wait in a first-in first-out queue. Any thread.
class TransferPool {
public:
    using Task = std::function<void()>;

    explicit TransferPool(std::size_t maxThreads = kMaxTransferThreads,
                          std::chrono::milliseconds idleTimeout = std::chrono::seconds(2));
    // Runs what is queued to its end, then joins every worker.
    ~TransferPool();
    TransferPool(const TransferPool&) = delete;
    TransferPool& operator=(const TransferPool&) = delete;

    // The process-wide pool. Never destroyed: at process exit its workers
    // still running keep reading it safely, as they do the transmit manager
    // and the record store.
    static TransferPool& Process();

    // Queues task behind every task submitted before it and makes sure a
    // worker will take it. False, with the task dropped (not run), only when
    // no worker runs and none can be created: nothing would ever run it.
    bool Submit(Task task);

    // Workers alive now, the most alive at once so far, tasks waiting.
    std::size_t Threads() const;
    std::size_t PeakThreads() const;
    std::size_t Queued() const;

    // Test hook: makes thread creation fail as if the host had no thread left.
    void SetThreadCreationFails(bool fails);

private:
    using WorkerList = std::list<std::thread>;
    void Work(WorkerList::iterator self);
    // Starts one worker (up to five attempts); lock_ held. False when none started.
    bool AddWorker();
    // Joins workers that have ended; called without lock_.
    static void JoinAll(WorkerList& ended);

    const std::size_t maxThreads_;
    const std::chrono::milliseconds idleTimeout_;
    mutable std::mutex lock_;
    std::condition_variable work_;  // a task was queued, or the pool is ending
    std::condition_variable ended_; // a worker ended
    std::deque<Task> queue_;
    WorkerList workers_;  // running
    WorkerList finished_; // ended, waiting to be joined
    std::size_t idle_ = 0;
    std::size_t peak_ = 0;
    bool stopping_ = false;
    bool creationFails_ = false;
};
