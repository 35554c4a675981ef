#include "parallel/team.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#if !POLYSPIN_NO_THREADS
#include <pthread.h>
#include <signal.h>

#include <array>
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

void relax(unsigned) {}

struct Team::Shared {};

Team::Team(unsigned, std::chrono::microseconds) {}
Team::~Team() = default;
unsigned Team::size() const { return 1; }

void Team::run(unsigned parts, const std::function<void(unsigned)>& f) {
    for (unsigned k = 0; k < parts; ++k) f(k);
}

#else

unsigned hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

namespace {
// Parts a job of a team with workers may have (each has a claim stamp).
constexpr unsigned kMaxParts = 256;
// Pauses in a wait before relax() yields instead (some microseconds).
constexpr unsigned kPausesBeforeYield = 4096;
}  // namespace

// A moment's wait in a polling loop. (Yielding instead would hand the
// processor to any other program for a whole time slice.)
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

void relax(unsigned spins) {
    if (spins < kPausesBeforeYield) {
        pause();
    } else {
        std::this_thread::yield();
    }
}

// One job at a time. The calling thread publishes a job as one word,
// generation << 16 | parts (generations count up and never wrap in
// practice: 2^48 jobs); a thread claims part k of the job it saw by
// stamping the part with that generation (compare-and-swap from an older
// one), so it claims a part of that job or nothing. Each member (the caller
// is member 0) first claims its own parts, k = member, member + size, ...,
// so that the same ranges of data stay with the same processor from one job
// to the next, then any part still unclaimed: a worker that the system has
// not scheduled yet holds nobody up. The caller returns once every part is
// done. Between jobs a thread first polls (the parts of a frame come in
// quick succession, and waking a sleeping thread takes tens of microseconds
// on a machine of its own, milliseconds on a busy virtual one), then sleeps
// on a condition variable.
struct Team::Shared {
    std::mutex mutex;
    std::condition_variable start, done;
    std::atomic<std::uint64_t> current{0};  // generation << 16 | parts
    std::array<std::atomic<std::uint64_t>, kMaxParts> stamp{};  // generation that claimed part k
    std::atomic<unsigned> finished{0};  // parts of the current job done
    std::atomic<bool> stopping{false};
    // Set before a job is published, read after a part of it is claimed.
    const std::function<void(unsigned)>* job = nullptr;
    std::exception_ptr failure;  // under mutex
    std::vector<std::thread> workers;
    std::chrono::microseconds patience{kLongPatience};

    static std::uint64_t generation_of(std::uint64_t c) { return c >> 16; }

    // Waits until ready() holds: polls for up to `patience`, then sleeps on
    // wake (whose notifier changes the state under the mutex). The long
    // patience spans the sequential steps of a large mesh's frame (the
    // painter's sort of a million faces takes about 20 ms): on a virtual
    // machine a processor put to sleep can take milliseconds to come back,
    // which cost more than the second thread gained at 50 microseconds. A
    // small mesh's frame is over in a fraction of a millisecond, and a
    // shorter patience lets its workers sleep between paced frames.
    template <class Ready>
    void wait_for(std::condition_variable& wake, Ready ready) {
        const auto until = std::chrono::steady_clock::now() + patience;
        for (unsigned i = 0; !ready(); ++i) {
            if (i % 64 == 63 && std::chrono::steady_clock::now() > until) {
                std::unique_lock lock(mutex);
                wake.wait(lock, ready);
                return;
            }
            pause();
        }
    }

    // Part k for the job of generation g, if nobody has claimed it yet; the
    // first exception is kept.
    void try_part(std::uint64_t g, unsigned k, unsigned parts) {
        // A stamp of g or later: claimed already, or the job is over.
        std::uint64_t seen = stamp[k].load(std::memory_order_acquire);
        if (seen >= g || !stamp[k].compare_exchange_strong(seen, g, std::memory_order_acq_rel)) return;
        try {
            (*job)(k);
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!failure) failure = std::current_exception();
        }
        if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == parts) {
            std::lock_guard lock(mutex);
            done.notify_one();
        }
    }

    // The job published as c: member's own parts, then any left.
    void run_parts(std::uint64_t c, unsigned member) {
        const std::uint64_t g = generation_of(c);
        const auto parts = static_cast<unsigned>(c & 0xFFFF);
        const auto size = static_cast<unsigned>(workers.size()) + 1;
        for (unsigned k = member; k < parts; k += size) try_part(g, k, parts);
        for (unsigned k = 0; k < parts; ++k) {
            if (k % size != member) try_part(g, k, parts);
        }
    }

    void work(unsigned member) {
        std::uint64_t seen = 0;
        for (;;) {
            wait_for(start, [&] {
                return stopping.load(std::memory_order_acquire) ||
                       generation_of(current.load(std::memory_order_acquire)) != seen;
            });
            if (stopping.load(std::memory_order_acquire)) return;
            const std::uint64_t c = current.load(std::memory_order_acquire);
            seen = generation_of(c);
            run_parts(c, member);
        }
    }
};

Team::Team(unsigned threads, std::chrono::microseconds patience) : shared_(std::make_unique<Shared>()) {
    shared_->patience = patience;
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
            // Member numbers are fixed before any job: `workers` only grows
            // here, and a worker reads its size only for a job.
            s.workers.emplace_back([&s, member = i + 1] { s.work(member); });
        } catch (const std::system_error&) {
            break;  // the team stays as large as it got
        }
    }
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

unsigned Team::size() const { return static_cast<unsigned>(shared_->workers.size()) + 1; }

void Team::run(unsigned parts, const std::function<void(unsigned)>& f) {
    Shared& s = *shared_;
    if (s.workers.empty() || parts <= 1 || parts > kMaxParts) {
        for (unsigned k = 0; k < parts; ++k) f(k);
        return;
    }
    // No part of the previous job can still be claimed (all were done), so
    // nobody reads these until the new generation is out.
    s.job = &f;
    s.finished.store(0, std::memory_order_relaxed);
    std::uint64_t c;
    {
        std::lock_guard lock(s.mutex);
        s.failure = nullptr;
        const std::uint64_t generation = Shared::generation_of(s.current.load(std::memory_order_relaxed)) + 1;
        c = generation << 16 | parts;
        s.current.store(c, std::memory_order_release);
    }
    s.start.notify_all();
    s.run_parts(c, 0);
    s.wait_for(s.done, [&] { return s.finished.load(std::memory_order_acquire) == parts; });
    std::exception_ptr failure;
    {
        std::lock_guard lock(s.mutex);
        failure = std::exchange(s.failure, nullptr);
    }
    if (failure) std::rethrow_exception(failure);
}

#endif

}  // namespace parallel
