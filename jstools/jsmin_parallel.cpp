#include "jsmin_parallel.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "jsmin_machine.h"

namespace {

using jsmin_machine::jsmin_failure;
using jsmin_machine::jsmin_state;
using jsmin_machine::minifier;

// A machine's state at the end of a turn, where the next byte to read was at
// position and it had written written bytes.
struct note {
    std::uint64_t position;
    jsmin_state state;
    std::uint64_t written;  // into the worker's output
    std::size_t run;        // the worker's machines follow one another where a guess failed
};

// What a worker made of a chunk from its guess.
struct guessed_chunk {
    std::string output;
    std::vector<note> notes;
    // The last note is at the end of the first turn at or past the chunk's
    // end, or at the end of the input, which the machine then reached.
    bool finished = false;
    bool reached_end_of_input = false;
};

// Notes a worker's state every few kilobytes, and stops it at the end of
// the first turn at or past the chunk's end. Once the source has ended
// under it the state may hold that end, so nothing is noted any more; a
// chunk that ends the input is minified to its end.
class noting final : public jsmin_machine::turn_observer {
public:
    noting(const minifier& machine, guessed_chunk& chunk, std::uint64_t end, std::uint64_t size, std::size_t every,
           std::size_t run)
        : machine_(machine),
          chunk_(chunk),
          end_(end),
          size_(size),
          every_(every),
          next_(0),
          run_(run),
          written_before_(chunk.output.size()) {}

    bool turn_by_turn() const override { return false; }
    std::uint64_t next_stop() const override { return next_; }
    bool turn_ended(const jsmin_state& state, std::uint64_t position, std::uint64_t written) override {
        if (machine_.input_ended()) return end_ == size_;
        if (position >= end_ && end_ != size_) {
            chunk_.notes.push_back({position, state, written_before_ + written, run_});
            chunk_.finished = true;
            return false;
        }
        if (position >= next_) {
            chunk_.notes.push_back({position, state, written_before_ + written, run_});
            next_ = std::min(end_, position - position % every_ + every_);
        }
        return true;
    }

private:
    const minifier& machine_;
    guessed_chunk& chunk_;
    std::uint64_t end_;
    std::uint64_t size_;
    std::size_t every_;
    std::uint64_t next_;
    std::size_t run_;
    std::uint64_t written_before_;
};

// A guess that fails (a string it took to open at a closing quote, say) is
// made again where it failed, as if a line began there, until the chunk
// ends. The worker's machine and the output's block are used again for
// every chunk.
void guess_chunk(minifier& machine, guessed_chunk& chunk, int fd, std::uint64_t start, std::uint64_t end,
                 std::uint64_t size, const jsmin_parallel_sizes& sizes) {
    for (std::size_t run = 0; !chunk.finished && start < end; ++run) {
        const std::uint64_t written_before = chunk.output.size();
        block_source source(fd, start);
        block_sink sink(chunk.output);
        machine.start_over(source, sink);
        noting observer(machine, chunk, end, size, sizes.note_every, run);
        machine.observe(observer);
        std::uint64_t failed_at = end;
        try {
            machine.jsmin_from_line_start();
            if (end == size && source.error() == 0) {
                chunk.notes.push_back({machine.consumed(), machine.state(), written_before + machine.written(), run});
                chunk.finished = chunk.reached_end_of_input = true;
            }
        } catch (const jsmin_failure&) {
            failed_at = machine.consumed();
        }
        machine.flush();
        if (source.error() != 0 || failed_at <= start) break;
        start = failed_at;
    }
}

// The true machine over one chunk, with fast turns that stop at the next
// of the worker's notes: a machine in the worker's state takes a turn that
// ends there, so the true one, once in the same state, ends a turn there
// too. It stops at the first note whose state it has where it is, or at the
// end of the first turn at or past the chunk's end; a chunk that ends the
// input is minified to its end.
class verifying final : public jsmin_machine::turn_observer {
public:
    verifying(const std::vector<note>& notes, std::size_t first, std::uint64_t end, std::uint64_t size)
        : notes_(notes), end_(end), size_(size), next_(first) {}

    bool turn_by_turn() const override { return false; }
    std::uint64_t next_stop() const override { return next_ < notes_.size() ? notes_[next_].position : end_; }
    bool turn_ended(const jsmin_state& state, std::uint64_t position, std::uint64_t) override {
        while (next_ < notes_.size() && notes_[next_].position < position) ++next_;
        if (next_ < notes_.size() && notes_[next_].position == position && notes_[next_].state == state) {
            met_ = next_;
            return false;
        }
        return position < end_ || end_ == size_;
    }
    std::optional<std::size_t> met() const { return met_; }

private:
    const std::vector<note>& notes_;
    std::uint64_t end_;
    std::uint64_t size_;
    std::size_t next_;
    std::optional<std::size_t> met_;
};

// Chunks guessed ahead by the workers, handed to the caller in order.
class guesses {
public:
    guesses(int fd, std::uint64_t size, const jsmin_parallel_sizes& sizes, std::size_t chunks, unsigned workers)
        : fd_(fd), size_(size), sizes_(sizes), chunks_(chunks), ahead_(workers + 1), results_(chunks) {
        // The blocks a guess's output is made in are made here, once, and
        // used again: blocks made and freed by many threads would stay with
        // each thread's heap.
        for (std::size_t i = 0; i < ahead_ + workers + waiting_blocks; ++i) {
            free_outputs_.emplace_back();
            free_outputs_.back().reserve(sizes.chunk + sizes.blocks.write);
        }
        // Each worker's machine, made here too, so that a worker never fails to start.
        for (unsigned i = 0; i < workers; ++i) machines_.push_back(std::make_unique<minifier>(sizes.blocks));
        // As many workers as the system gives threads for, at least one.
        for (unsigned i = 0; i < workers; ++i) {
            try {
                threads_.emplace_back([this, i] { work(*machines_[i]); });
            } catch (const std::system_error&) {
                if (threads_.empty()) throw;
                break;
            }
        }
    }
    ~guesses() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        room_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    guesses(const guesses&) = delete;
    guesses& operator=(const guesses&) = delete;

    // Takes back the block of a guess's output, to hold another's.
    void give_back(std::string&& output) {
        // Not one of the blocks made here, or one that went to the writer already.
        if (output.capacity() < sizes_.chunk) return;
        output.clear();
        {
            const std::lock_guard lock(mutex_);
            free_outputs_.push_back(std::move(output));
        }
    }

    // Blocks written or waiting to be, beside those of the chunks guessed ahead.
    static constexpr std::size_t waiting_blocks = 4;

    // Chunk k's guess, once a worker has made it; the ones before it are
    // no longer needed.
    guessed_chunk take(std::size_t k) {
        std::unique_lock lock(mutex_);
        taken_ = k;
        room_.notify_all();
        made_.wait(lock, [&] { return results_[k].has_value(); });
        guessed_chunk chunk = std::move(*results_[k]);
        results_[k].reset();
        return chunk;
    }

private:
    void work(minifier& machine) {
        for (;;) {
            std::size_t k;
            guessed_chunk chunk;
            {
                std::unique_lock lock(mutex_);
                room_.wait(lock, [&] { return stopping_ || next_ >= chunks_ || next_ < taken_ + ahead_; });
                if (stopping_ || next_ >= chunks_) return;
                k = next_++;
                if (!free_outputs_.empty()) {
                    chunk.output = std::move(free_outputs_.back());
                    free_outputs_.pop_back();
                }
            }
            const std::uint64_t start = k * sizes_.chunk;
            const std::uint64_t end = std::min<std::uint64_t>(size_, start + sizes_.chunk);
            try {
                chunk.output.reserve(sizes_.chunk + sizes_.blocks.write);
                guess_chunk(machine, chunk, fd_, start, end, size_, sizes_);
            } catch (...) {
                // No guess (no memory for its notes, say): the caller minifies the chunk itself.
                chunk.notes.clear();
                chunk.finished = false;
            }
            {
                const std::lock_guard lock(mutex_);
                results_[k] = std::move(chunk);
            }
            made_.notify_one();
        }
    }

    int fd_;
    std::uint64_t size_;
    jsmin_parallel_sizes sizes_;
    std::size_t chunks_;
    std::size_t ahead_;
    std::mutex mutex_;
    std::condition_variable room_;  // for the workers: a chunk may be guessed
    std::condition_variable made_;  // for the caller: a guess is there
    std::vector<std::optional<guessed_chunk>> results_;
    std::vector<std::string> free_outputs_;
    std::vector<std::unique_ptr<minifier>> machines_;
    std::size_t next_ = 1;  // the first chunk is the caller's own
    std::size_t taken_ = 1;
    bool stopping_ = false;
    std::vector<std::thread> threads_;  // last: started once the rest is there
};

// Writes the output on a thread of its own, in the order it is handed over,
// so that the caller's thread goes on to the next chunk meanwhile. At most a
// few megabytes wait.
class ordered_writer {
public:
    // Hands every block written back to recycle.
    ordered_writer(block_sink& sink, guesses& recycle) : sink_(sink), recycle_(recycle), thread_([this] { work(); }) {}
    ~ordered_writer() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    ordered_writer(const ordered_writer&) = delete;
    ordered_writer& operator=(const ordered_writer&) = delete;

    // Waits until everything handed over is written.
    void drain() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queue_.empty() && waiting_ == 0; });
    }

    void write(std::string bytes, std::size_t from, std::size_t count) {
        if (count == 0) return recycle_.give_back(std::move(bytes));
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ < most_waiting; });
        waiting_ += count;
        queue_.push_back({std::move(bytes), from, count});
        changed_.notify_all();
    }

private:
    static constexpr std::size_t most_waiting = std::size_t{2} << 20;
    struct piece {
        std::string bytes;
        std::size_t from;
        std::size_t count;
    };
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            piece next = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            sink_.write(next.bytes.data() + next.from, next.count);
            recycle_.give_back(std::move(next.bytes));
            lock.lock();
            waiting_ -= next.count;
            changed_.notify_all();
        }
    }

    block_sink& sink_;
    guesses& recycle_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<piece> queue_;
    std::size_t waiting_ = 0;
    bool stopping_ = false;
    std::thread thread_;  // last: started once the rest is there
};

// Where the true machine is: the offset of the next byte to read and its state.
struct true_place {
    std::uint64_t position;
    jsmin_state state;
};

}  // namespace

jsmin_outcome jsmin_in_parallel(int fd, std::uint64_t size, block_sink& sink, int& read_error,
                                const jsmin_parallel_sizes& sizes) {
    const std::size_t chunks = static_cast<std::size_t>((size + sizes.chunk - 1) / sizes.chunk);
    const unsigned workers = sizes.workers != 0 ? sizes.workers
                                                : std::max(1U, std::min(8U, std::thread::hardware_concurrency()) - 1);
    guesses ahead(fd, size, sizes, chunks, workers);
    ordered_writer writer(sink, ahead);
    minifier machine(sizes.true_blocks);
    jsmin_outcome outcome;
    std::optional<true_place> place;
    // Runs the true machine from place (from the start when there is none)
    // into into, as far as observer lets it when there is one, and puts
    // where it stopped in reached; false once the input has ended or the
    // method failed.
    const auto run_from_place = [&](block_sink& into, jsmin_machine::turn_observer* observer, true_place& reached) {
        block_source source(fd, place ? place->position : 0);
        machine.start_over(source, into);
        if (observer != nullptr) machine.observe(*observer);
        bool goes_on = true;
        try {
            if (place)
                machine.resume(place->state);
            else
                machine.jsmin();
            goes_on = machine.state().a != jsmin_machine::end_of_input;
        } catch (const jsmin_failure& failure) {
            outcome.message = failure.message;
            goes_on = false;
        }
        machine.flush();
        if (source.error() != 0 && read_error == 0) read_error = source.error();
        outcome.consumed = machine.consumed();
        reached = true_place{machine.consumed(), machine.state()};
        return goes_on && read_error == 0;
    };
    // The same to the end of the chunk ending at end, or to the first of the
    // notes from first on that it meets, through the writer.
    const auto run_true_machine = [&](const std::vector<note>& notes, std::size_t first, std::uint64_t end,
                                      std::optional<std::size_t>& met) {
        std::string written;
        block_sink into(written);
        verifying observer(notes, first, end, size);
        true_place reached{};
        const bool goes_on = run_from_place(into, &observer, reached);
        const std::size_t count = written.size();
        writer.write(std::move(written), 0, count);
        met = observer.met();
        place = reached;
        return goes_on;
    };
    // The chunks one after another, each from the true machine's place:
    // what is handed to the writer always ends where place is.
    const auto stitch = [&] {
        const std::vector<note> none;
        std::optional<std::size_t> met;
        if (!run_true_machine(none, 0, std::min<std::uint64_t>(size, sizes.chunk), met)) return;
        for (std::size_t k = 1; k < chunks; ++k) {
            const std::uint64_t end = std::min<std::uint64_t>(size, (k + 1) * sizes.chunk);
            guessed_chunk chunk = ahead.take(k);
            for (std::size_t first = 0;;) {
                if (!run_true_machine(chunk.notes, first, end, met)) return;
                if (!met) break;
                // From the note met to the last of its run, the worker's
                // bytes are the true machine's.
                const note& from = chunk.notes[*met];
                std::size_t last = *met;
                while (last + 1 < chunk.notes.size() && chunk.notes[last + 1].run == from.run) ++last;
                const note& to = chunk.notes[last];
                const bool chunk_done = last + 1 == chunk.notes.size() && chunk.finished;
                const auto count = static_cast<std::size_t>(to.written - from.written);
                // The worker's output goes whole to the writer once nothing more is taken from it.
                if (chunk_done)
                    writer.write(std::move(chunk.output), from.written, count);
                else
                    writer.write(chunk.output.substr(from.written, count), 0, count);
                place = true_place{to.position, to.state};
                outcome.consumed = to.position;
                if (chunk_done && chunk.reached_end_of_input) return;
                if (chunk_done) break;
                first = last + 1;
            }
            ahead.give_back(std::move(chunk.output));
        }
    };
    try {
        stitch();
    } catch (const std::bad_alloc&) {
        // No memory for the next block: what was handed over goes out, and
        // the true machine does the rest alone, straight into the sink, in
        // the buffers it has.
        writer.drain();
        true_place reached{};
        run_from_place(sink, nullptr, reached);
    }
    return outcome;
}
