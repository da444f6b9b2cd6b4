// The batch's threads that have no file left, lent to the jobs still working on a picture.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "memory_budget.h"

namespace vospera {

// When a batch has fewer pictures left than threads, the threads without a file wait here, and a
// job that can split its work (the PNG writer compresses a picture in independent segments) lends
// them. A lent thread first admits the work's memory into its own account, without waiting (a
// waiting thread could hold up the job that lent it), and stays idle when the budget has no room.
//
// Every worker of the batch ends in serve(): the last one to get there finds nobody left working,
// so no work can be lent any more, and every serve() returns.
class SpareThreads {
public:
    explicit SpareThreads(unsigned workers) : workers_(workers) {}
    SpareThreads(const SpareThreads&) = delete;
    SpareThreads& operator=(const SpareThreads&) = delete;

    // The system started fewer workers than asked for.
    void set_workers(unsigned workers);

    // Threads in serve() that nobody has lent now.
    unsigned idle() const;

    // A worker with no file left runs what is lent, each piece of work after admitting its memory
    // into `account` (which holds nothing meanwhile), until every worker is here.
    void serve(MemoryBudget::Account& account);

    // Work lent to other threads; ending the loan withdraws what no thread has taken yet and waits
    // until every thread that took it has returned from it. The work must not throw.
    class Loan {
    public:
        Loan() = default;
        Loan(Loan&& other) noexcept;
        Loan& operator=(Loan&& other) noexcept;
        Loan(const Loan&) = delete;
        Loan& operator=(const Loan&) = delete;
        ~Loan() { end(); }
        void end() noexcept;

    private:
        friend class SpareThreads;
        struct State;
        Loan(SpareThreads* lender, std::shared_ptr<State> state) : lender_(lender), state_(std::move(state)) {}
        SpareThreads* lender_ = nullptr;
        std::shared_ptr<State> state_;
    };

    // Offers `work` to up to `threads` idle threads, each running it once after admitting `bytes`.
    Loan lend(unsigned threads, std::size_t bytes, std::function<void()> work);

private:
    struct Offer {
        std::shared_ptr<Loan::State> state;
        unsigned threads;
        std::size_t bytes;
        std::shared_ptr<const std::function<void()>> work;  // shared by the threads that take it
    };
    void withdraw(const Loan::State* state);

    mutable std::mutex mutex_;
    std::condition_variable offered_;
    unsigned workers_;
    unsigned serving_ = 0;  // in serve(), lent or not
    unsigned lent_ = 0;     // of those, running lent work
    std::list<Offer> offers_;
};

}  // namespace vospera
