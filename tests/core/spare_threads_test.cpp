#include "spare_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace vospera {
namespace {

using namespace std::chrono_literals;

void wait_until_idle(const SpareThreads& spare, unsigned threads)
{
    while (spare.idle() < threads) {
        std::this_thread::sleep_for(1ms);
    }
}

// A worker of the batch with no file left: it waits in `spare` until every worker is there.
std::thread idle_worker(SpareThreads& spare, MemoryBudget& budget)
{
    return std::thread([&spare, &budget] {
        MemoryBudget::Account account(budget);
        spare.serve(account);
    });
}

// This thread, the batch's last worker to be done, ends every wait.
void last_worker_done(SpareThreads& spare, MemoryBudget& budget)
{
    MemoryBudget::Account account(budget);
    spare.serve(account);
}

// Two workers with no file left wait; the third lends them work, which each runs once with its
// memory admitted (not five times: each idle thread takes it once), and ending the loan waits for
// both. Once the lender is there too, all return.
TEST(SpareThreads, LentWorkRunsOnTheIdleThreadsAndTheLoanWaitsForIt)
{
    MemoryBudget budget(1000);
    SpareThreads spare(3);
    std::vector<std::thread> idle;
    for (int t = 0; t < 2; ++t) {
        idle.push_back(idle_worker(spare, budget));
    }
    wait_until_idle(spare, 2);
    std::atomic<int> started{0};
    std::atomic<int> runs{0};
    std::atomic<std::size_t> in_use_while_running{0};
    {
        SpareThreads::Loan loan = spare.lend(5, 300, [&] {
            ++started;
            while (started < 2) {
                std::this_thread::sleep_for(1ms);
            }
            in_use_while_running = budget.in_use();  // both have admitted theirs
            std::this_thread::sleep_for(50ms);
            ++runs;
        });
        while (started < 2) {
            std::this_thread::sleep_for(1ms);
        }
        loan.end();
        EXPECT_EQ(runs.load(), 2) << "the loan ended before the work it lent";
    }
    EXPECT_EQ(in_use_while_running.load(), 600u);
    EXPECT_EQ(budget.in_use(), 0u);
    wait_until_idle(spare, 2);
    last_worker_done(spare, budget);
    for (std::thread& t : idle) {
        t.join();
    }
}

// A thread whose budget has no room for the work's memory stays idle, and the loan ends at once.
TEST(SpareThreads, AThreadWithoutRoomForTheMemoryDoesNotRunTheWork)
{
    MemoryBudget budget(100);
    SpareThreads spare(2);
    std::thread idle = idle_worker(spare, budget);
    wait_until_idle(spare, 1);
    std::atomic<int> runs{0};
    SpareThreads::Loan loan = spare.lend(1, 101, [&] { ++runs; });
    loan.end();
    EXPECT_EQ(runs.load(), 0);
    wait_until_idle(spare, 1);
    last_worker_done(spare, budget);
    idle.join();
    EXPECT_EQ(runs.load(), 0);
}

// A batch whose system started fewer workers than asked ends when those it has are all waiting.
TEST(SpareThreads, WorkersTheSystemDidNotStartAreNotWaitedFor)
{
    MemoryBudget budget(100);
    SpareThreads spare(4);
    std::thread started = idle_worker(spare, budget);
    wait_until_idle(spare, 1);
    spare.set_workers(2);
    last_worker_done(spare, budget);
    started.join();
}

}  // namespace
}  // namespace vospera
