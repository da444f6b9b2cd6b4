/*
 * Exercises MemoryBudget and its per-job Account. admit reserves bytes for a picture and may block
 * until other accounts release theirs, finish_picture gives them back, and in_use reports the
 * total reserved. The threaded tests coordinate through atomics and polling sleeps, and rely on a
 * 200 ms pause to show that a job is still waiting.
 */
#include "memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "error.h"

namespace vospera {
namespace {

using namespace std::chrono_literals;

TEST(MemoryBudget, APictureLargerThanTheWholeBudgetFailsWithTheMemoryError)
{
    MemoryBudget budget(1000);
    MemoryBudget::Account account(budget);
    try {
        // More than the whole budget can never fit, so admit throws at once instead of waiting.
        account.admit(1001);
        ADD_FAILURE() << "admitted";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::memory);
    }
    // The failed request reserved nothing, so the full budget is still available.
    EXPECT_NO_THROW(account.admit(1000));
    EXPECT_EQ(budget.in_use(), 1000u);
    account.finish_picture();
    EXPECT_EQ(budget.in_use(), 0u);
}

TEST(MemoryBudget, AJobWaitsForItsShareUntilAnotherJobsPictureIsDone)
{
    MemoryBudget budget(100);
    std::atomic<bool> first_admitted{false};
    std::atomic<bool> first_may_finish{false};
    std::atomic<bool> second_admitted{false};
    std::thread first([&] {
        MemoryBudget::Account account(budget);
        account.admit(80);
        first_admitted = true;
        while (!first_may_finish) {
            std::this_thread::sleep_for(1ms);
        }
        account.finish_picture();
    });
    while (!first_admitted) {
        std::this_thread::sleep_for(1ms);
    }
    std::thread second([&] {
        MemoryBudget::Account account(budget);
        account.admit(50);
        second_admitted = true;
        account.finish_picture();
    });
    // Long enough for the second job to have been admitted if the budget let it through.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(second_admitted) << "admitted while the first job's 80 of 100 were in use";
    first_may_finish = true;
    first.join();
    second.join();
    EXPECT_TRUE(second_admitted);
    EXPECT_EQ(budget.in_use(), 0u);
}

TEST(MemoryBudget, AJobThatNeedsMoreGivesBackWhatItHoldsBeforeWaiting)
{
    // This job holds 60 and then asks for 90 while another holds 30. Were it to keep its 60 while
    // waiting, two jobs doing so would wait for each other for ever.
    MemoryBudget budget(100);
    MemoryBudget::Account account(budget);
    account.admit(60);
    std::atomic<bool> other_admitted{false};
    std::atomic<std::size_t> in_use_while_waiting{0};
    std::thread other([&] {
        MemoryBudget::Account other_account(budget);
        other_account.admit(30);
        other_admitted = true;
        std::this_thread::sleep_for(200ms);  // meanwhile this job waits for its 90
        in_use_while_waiting = budget.in_use();
        other_account.finish_picture();
    });
    while (!other_admitted) {
        std::this_thread::sleep_for(1ms);
    }
    // Blocks until the other job finishes; this account's 60 are released first, so meanwhile only
    // the other's 30 are counted.
    account.admit(90);
    other.join();
    EXPECT_EQ(in_use_while_waiting.load(), 30u) << "the waiting job kept what it held";
    // The account now holds 90, not 60 + 90, since the 60 it held were given back before waiting.
    EXPECT_EQ(budget.in_use(), 90u);
}

}  // namespace
}  // namespace vospera
