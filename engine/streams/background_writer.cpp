/*
 * Hands one write at a time to a worker thread through job_ and takes its outcome back through
 * done_, both guarded by mutex_.
 */
#include "background_writer.h"

#include <utility>

kel_background_writer::kel_background_writer(kel_file_system& files) : files_(files), thread_([this] { run(); }) {}

kel_background_writer::~kel_background_writer() {
    finish();
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
}

void kel_background_writer::start(int fd, const char* bytes, std::size_t count) {
    // The earlier write's outcome is dropped here, so a caller that needs it calls finish() first.
    finish();
    {
        const std::lock_guard lock(mutex_);
        job_ = job{fd, bytes, count};
        in_flight_ = true;
    }
    changed_.notify_one();
}

write_outcome kel_background_writer::finish() {
    // Needs no lock, since run() never touches in_flight_.
    if (!in_flight_) return {0, 0};
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return done_.has_value(); });
    in_flight_ = false;
    return *std::exchange(done_, std::nullopt);
}

void kel_background_writer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return job_ || stopping_; });
        // A pending job is still written when stopping_ is set.
        if (!job_) return;
        const job next = *job_;
        lock.unlock();
        const write_outcome outcome = files_.write_all(next.fd, next.bytes, next.count);
        lock.lock();
        // Left set, the job would be written again on the next pass.
        job_.reset();
        done_ = outcome;
        changed_.notify_one();
    }
}
