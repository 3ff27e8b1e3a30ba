// The capture layer's error text: each thread reads its own.
#include "capture/flowshim/ThreadErrorText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ThreadErrorText, EachThreadReadsItsOwnTextAndAClearClearsOnlyItsOwn) {
    ThreadErrorText text;
    // format returns the length of the text it stored: "falha 1" has 7 characters.
    EXPECT_EQ(text.format("falha %d", 1), 7);
    std::string other;
    std::thread([&] {
        // A thread that has set nothing reads empty text, not the main thread's text.
        other = text.get().c_str();
        text = "outra falha";
        EXPECT_EQ(text.get(), "outra falha");
        text = "";
        EXPECT_EQ(text.get(), "");
    }).join();
    EXPECT_EQ(other, "");
    EXPECT_EQ(text.get(), "falha 1");
    // Setting empty text drops that thread's entry, so only the main thread's entry counts.
    EXPECT_EQ(text.threads(), 1u) << "a cleared text is not kept";
}

// The main thread plus kThreads - 1 others fill the store. One more thread must then push out the
// entry touched longest ago.
TEST(ThreadErrorText, TheTextsOfAtMostSoManyThreadsAreKeptTheLongestUntouchedGoingFirst) {
    ThreadErrorText text;
    text = "a primeira";
    // Threads that live on together (an ended thread's id may come back).
    std::atomic<size_t> set{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> others;
    for (size_t n = 0; n < ThreadErrorText::kThreads - 1; ++n)
        others.emplace_back([&] {
            // Each thread stays alive after setting its text, so no thread id is reused while the
            // store is counted.
            text = "de outra";
            ++set;
            while (!release) std::this_thread::yield();
        });
    while (set < others.size()) std::this_thread::yield();
    EXPECT_EQ(text.threads(), ThreadErrorText::kThreads);
    // Touching the main thread's text again makes one of the waiting threads' entries the oldest,
    // so that entry is the one pushed out next.
    text = "a primeira, de novo";   // touched: now the newest
    std::thread([&] { text = "mais uma"; }).join();
    // The store stays at kThreads after the extra thread's text is added.
    EXPECT_EQ(text.threads(), ThreadErrorText::kThreads);
    EXPECT_EQ(text.get(), "a primeira, de novo");
    release = true;
    for (std::thread& t : others) t.join();
}

}  // namespace
