/*
 * Checks thread names and processor counts on short-lived threads: a name and an affinity mask
 * belong to one thread, so the test runner's own stay as they were. A name is read back in full
 * from current_thread_name and, as the kernel stored it, through pthread_getname_np. The processor
 * test compares the counts with the affinity mask, then narrows the mask to one processor and
 * counts again.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <base/thread.hpp>
#include <string>
#include <thread>

namespace {

// The zeroed buffer makes a failed call read as an empty name.
std::string kernel_name() {
    char buf[64] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return buf;
}

TEST(ThreadName, KeepsFullNameAndGivesKernelFifteenBytes) {
    std::thread([] {
        EXPECT_FALSE(vm::base::current_thread_name().has_value());
        vm::base::set_thread_name("velmora-import-worker-12");
        EXPECT_EQ(vm::base::current_thread_name(), "velmora-import-worker-12");
        EXPECT_EQ(kernel_name(), "velmora-import-");
        vm::base::set_thread_name("vm-job-3");
        EXPECT_EQ(vm::base::current_thread_name(), "vm-job-3");
        EXPECT_EQ(kernel_name(), "vm-job-3");
    }).join();
}

TEST(ThreadName, KernelCutKeepsWholeCharacters) {
    // 14 ASCII bytes then a two-byte character: byte 15 would split it.
    EXPECT_EQ(vm::base::kernel_thread_name("abcdefghijklmn\xC3\xA9z"), "abcdefghijklmn");
    // 13 + 2 bytes come to exactly 15, so the two-byte character stays and only z is dropped.
    EXPECT_EQ(vm::base::kernel_thread_name("abcdefghijklm\xC3\xA9z"), "abcdefghijklm\xC3\xA9");
    EXPECT_EQ(vm::base::kernel_thread_name("short"), "short");
    EXPECT_EQ(vm::base::kernel_thread_name(std::string("a\0b", 3)), "a");
    std::thread([] {
        // Six three-byte characters make 18 bytes: five fill the 15 exactly and the sixth goes
        // whole.
        vm::base::set_thread_name("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x82\xB9\xE3\x83\xAC");
        EXPECT_EQ(kernel_name(), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x82\xB9");
    }).join();
}

// A thread confined to some processors counts those, not the machine's (a process under taskset), with
// or without the unknown case.
TEST(UsableCores, CountsTheProcessorsTheThreadMayRunOn) {
    std::thread([] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
        EXPECT_EQ(vm::base::usable_cores(), static_cast<unsigned>(CPU_COUNT(&allowed)));
        EXPECT_EQ(vm::base::counted_cores(), vm::base::usable_cores());
        // Taken from the current mask, because processor 0 may not be in it.
        int first = 0;
        while (!CPU_ISSET(first, &allowed)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(vm::base::usable_cores(), 1U);
        EXPECT_EQ(vm::base::counted_cores(), 1U);
    }).join();
}

}  // namespace
