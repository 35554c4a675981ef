// A fixed team of threads for the per-frame loops.
//
// Team(n) starts n - 1 worker threads once; run(parts, f) then calls f(k)
// once for every part k in 0..parts-1 and returns when every call has
// returned. Member m (the calling thread is member 0) runs parts m, m +
// size(), ... unless another member, free earlier, has claimed them; so
// part k usually runs on the same thread from one call to the next. Work split into parts whose writes do not overlap, and whose
// scratch belongs to the part rather than to the thread, gives the same
// results on any team and any timing.
//
// Workers block every signal: signals reach the thread that started the
// team, as in a program without threads. A worker that cannot be started
// (std::system_error, as under an address-space limit) leaves the team
// smaller. An exception thrown by f on any thread is rethrown by run() on
// the calling thread once every part has finished (the first one thrown
// when several are).
//
// Built with POLYSPIN_NO_THREADS (the single-threaded browser build), a
// team never has workers and runs every part on the calling thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

namespace parallel {

// The machine's processors, at least 1 (1 in a build without threads).
unsigned hardware_threads();

class Team {
public:
    // Between two jobs a member polls for the next for up to `patience`,
    // then sleeps until it comes (see team.cpp).
    static constexpr std::chrono::microseconds kLongPatience{20000};

    // A team of `threads` members (at least 1): the calling thread and up
    // to threads - 1 workers.
    explicit Team(unsigned threads, std::chrono::microseconds patience = kLongPatience);
    ~Team();
    Team(const Team&) = delete;
    Team& operator=(const Team&) = delete;

    // Members actually running: the calling thread and the workers started.
    unsigned size() const;

    // f(k) for k in 0..parts-1; returns when all have returned. Not
    // reentrant: f must not call run() on the same team. Allocates
    // nothing when f fits the std::function's own storage (pass a lambda
    // with std::ref).
    void run(unsigned parts, const std::function<void(unsigned)>& f);

    // Tests only: at most this many worker threads start in every team made
    // afterwards, as if starting the next one had failed (-1: no limit).
    static void limit_workers_for_test(int workers);

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

// One step of a thread's wait for another's progress (a load in a loop):
// `spins` counts the steps taken so far. A moment's pause at first; after
// many, the processor is handed to other threads, so that a waiting thread
// does not hold up the one it waits for when there are more threads than
// processors.
void relax(unsigned spins);

// Part k of P of the indices 0..n-1 as [begin, end): contiguous ranges in
// order, their sizes differing by at most `align` (begin a multiple of
// align).
struct Range {
    std::size_t begin, end;
};
Range part_of(std::size_t n, unsigned k, unsigned parts, std::size_t align = 1);

}  // namespace parallel
