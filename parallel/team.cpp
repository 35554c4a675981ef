#include "parallel/team.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#if !POLYSPIN_NO_THREADS
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#endif

namespace parallel {
namespace {
std::atomic<int> worker_limit{-1};
}  // namespace

void Team::limit_workers_for_test(int workers) { worker_limit = workers; }

Range part_of(std::size_t n, unsigned k, unsigned parts, std::size_t align) {
    // Blocks of `align` shared out, the first (blocks % parts) parts one
    // more; the last part also takes the tail shorter than a block.
    const std::size_t blocks = n / align, base = blocks / parts, extra = blocks % parts;
    auto start = [&](std::size_t j) { return (j * base + std::min<std::size_t>(j, extra)) * align; };
    return {start(k), k + 1 == parts ? n : start(k + 1)};
}

#if POLYSPIN_NO_THREADS

unsigned hardware_threads() { return 1; }

struct Team::Shared {};

Team::Team(unsigned) {}
Team::~Team() = default;
unsigned Team::size() const { return 1; }

void Team::run(unsigned parts, const std::function<void(unsigned)>& f) {
    for (unsigned k = 0; k < parts; ++k) f(k);
}

#else

unsigned hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

// A moment's wait in a polling loop. (Yielding instead would hand the
// processor to any other program for a whole time slice.)
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// One job at a time: the calling thread publishes it with a new generation
// number, each worker runs its parts and counts itself out. Between jobs a
// thread first polls for a moment (the parts of a frame come in quick
// succession, and waking a sleeping thread takes tens of microseconds),
// then sleeps on a condition variable.
struct Team::Shared {
    std::mutex mutex;
    std::condition_variable start, done;
    std::atomic<std::uint64_t> generation{0};  // jobs published
    std::atomic<bool> stopping{false};
    std::atomic<unsigned> running{0};  // workers still on the current job
    unsigned parts = 0;
    const std::function<void(unsigned)>* job = nullptr;
    std::exception_ptr failure;  // under mutex
    std::vector<std::thread> workers;
    unsigned size = 1;

    // Waits until ready() holds: polls for up to kPatience, then sleeps on
    // wake (whose notifier changes the state under the mutex).
    template <class Ready>
    void wait_for(std::condition_variable& wake, Ready ready) {
        constexpr auto kPatience = std::chrono::microseconds(200);
        const auto until = std::chrono::steady_clock::now() + kPatience;
        for (unsigned i = 0; !ready(); ++i) {
            if (i % 64 == 63 && std::chrono::steady_clock::now() > until) {
                std::unique_lock lock(mutex);
                wake.wait(lock, ready);
                return;
            }
            pause();
        }
    }

    // The parts of member `member`; the first exception is kept.
    void run_parts(unsigned member) {
        for (unsigned k = member; k < parts; k += size) {
            try {
                (*job)(k);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure) failure = std::current_exception();
            }
        }
    }

    void work(unsigned member) {
        std::uint64_t seen = 0;
        for (;;) {
            wait_for(start, [&] {
                return stopping.load(std::memory_order_acquire) ||
                       generation.load(std::memory_order_acquire) != seen;
            });
            if (stopping.load(std::memory_order_acquire)) return;
            seen = generation.load(std::memory_order_acquire);
            run_parts(member);
            if (running.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                std::lock_guard lock(mutex);
                done.notify_one();
            }
        }
    }
};

Team::Team(unsigned threads) : shared_(std::make_unique<Shared>()) {
    const int limit = worker_limit;
    unsigned wanted = std::max(threads, 1u) - 1;
    if (limit >= 0) wanted = std::min(wanted, static_cast<unsigned>(limit));
    if (wanted == 0) return;
    // Workers start with every signal blocked (a new thread inherits the
    // mask of the one that starts it); this thread's mask is put back.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    Shared& s = *shared_;
    s.workers.reserve(wanted);
    for (unsigned i = 0; i < wanted; ++i) {
        try {
            // Member numbers are fixed before a worker runs: the team's size
            // only grows while no job has been published.
            s.workers.emplace_back([&s, member = i + 1] { s.work(member); });
        } catch (const std::system_error&) {
            break;  // the team stays as large as it got
        }
    }
    s.size = static_cast<unsigned>(s.workers.size()) + 1;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

Team::~Team() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping.store(true, std::memory_order_release);
    }
    shared_->start.notify_all();
    for (std::thread& t : shared_->workers) t.join();
}

unsigned Team::size() const { return shared_->size; }

void Team::run(unsigned parts, const std::function<void(unsigned)>& f) {
    Shared& s = *shared_;
    if (s.size == 1 || parts <= 1) {
        for (unsigned k = 0; k < parts; ++k) f(k);
        return;
    }
    s.job = &f;
    s.parts = parts;
    s.running.store(s.size - 1, std::memory_order_relaxed);
    {
        std::lock_guard lock(s.mutex);
        s.failure = nullptr;
        s.generation.fetch_add(1, std::memory_order_release);
    }
    s.start.notify_all();
    s.run_parts(0);
    s.wait_for(s.done, [&] { return s.running.load(std::memory_order_acquire) == 0; });
    std::exception_ptr failure;
    {
        std::lock_guard lock(s.mutex);
        s.job = nullptr;
        failure = std::exchange(s.failure, nullptr);
    }
    if (failure) std::rethrow_exception(failure);
}

#endif

}  // namespace parallel
