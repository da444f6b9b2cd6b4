// Idle batch threads lent to the jobs still working: offers, admission and the end of a loan.
#include "spare_threads.h"

#include <algorithm>
#include <utility>

namespace vospera {

// Per-loan record shared by the Loan and by each thread that took its work: running counts threads
// inside the work, and end() waits on returned until it is zero.
struct SpareThreads::Loan::State {
    std::mutex mutex;
    std::condition_variable returned;
    unsigned running = 0;
};

SpareThreads::Loan::Loan(Loan&& other) noexcept
    : lender_(std::exchange(other.lender_, nullptr)), state_(std::move(other.state_))
{
}

SpareThreads::Loan& SpareThreads::Loan::operator=(Loan&& other) noexcept
{
    // A self-move would otherwise end the loan and then take back a lender already cleared, losing
    // the state.
    if (this != &other) {
        // The loan held now is withdrawn and its threads waited for before this one takes the
        // other's place.
        end();
        lender_ = std::exchange(other.lender_, nullptr);
        state_ = std::move(other.state_);
    }
    return *this;
}

void SpareThreads::Loan::end() noexcept
{
    if (lender_ == nullptr) {
        return;
    }
    // Withdrawing first matters: a thread takes an offer and raises running under mutex_, so once
    // withdraw() returns no new thread can join after the wait sees zero.
    lender_->withdraw(state_.get());
    std::unique_lock lock(state_->mutex);
    state_->returned.wait(lock, [&] { return state_->running == 0; });
    lender_ = nullptr;
}

void SpareThreads::set_workers(unsigned workers)
{
    {
        const std::lock_guard lock(mutex_);
        workers_ = workers;
    }
    offered_.notify_all();
}

unsigned SpareThreads::idle() const
{
    const std::lock_guard lock(mutex_);
    // lent_ counts only threads that are inside serve(), so it never exceeds serving_.
    return serving_ - lent_;
}

void SpareThreads::serve(MemoryBudget::Account& account)
{
    std::unique_lock lock(mutex_);
    // The notify lets waiting workers recheck serving_ >= workers_, so the last worker to arrive
    // releases all of them.
    ++serving_;
    offered_.notify_all();
    for (;;) {
        // Once every worker is here, none is working on a picture, so nothing more can be lent.
        offered_.wait(lock, [&] { return !offers_.empty() || serving_ >= workers_; });
        if (offers_.empty()) {
            return;
        }
        Offer& offer = offers_.front();
        // Copied before pop_front() destroys the Offer that `offer` refers to.
        const std::shared_ptr<Loan::State> state = offer.state;
        const std::shared_ptr<const std::function<void()>> work = offer.work;
        const std::size_t bytes = offer.bytes;
        if (--offer.threads == 0) {
            offers_.pop_front();
        }
        {
            const std::lock_guard running(state->mutex);
            ++state->running;
        }
        ++lent_;
        lock.unlock();
        // When the account has no room, the share is dropped without waiting; the offer slot is
        // already spent.
        if (account.try_admit(bytes)) {
            (*work)();
            account.finish_picture();
        }
        {
            const std::lock_guard running(state->mutex);
            --state->running;
        }
        state->returned.notify_all();
        lock.lock();
        --lent_;
    }
}

SpareThreads::Loan SpareThreads::lend(unsigned threads, std::size_t bytes, std::function<void()> work)
{
    std::shared_ptr<Loan::State> state = std::make_shared<Loan::State>();
    {
        const std::lock_guard lock(mutex_);
        // For example, 4 asked with serving_ 3 and lent_ 1 offers 2 threads.
        threads = std::min(threads, serving_ - lent_);
        if (threads == 0) {
            // An empty Loan, whose end() returns at once.
            return {};
        }
        offers_.push_back(Offer{state, threads, bytes, std::make_shared<const std::function<void()>>(std::move(work))});
    }
    offered_.notify_all();
    return Loan(this, std::move(state));
}

void SpareThreads::withdraw(const Loan::State* state)
{
    const std::lock_guard lock(mutex_);
    offers_.remove_if([state](const Offer& offer) { return offer.state.get() == state; });
}

}  // namespace vospera
