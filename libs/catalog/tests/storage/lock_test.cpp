/*
 * Tests how one program at a time holds a library folder: how a holder is described, how its
 * record is written and read, and what acquiring and releasing leave on disk. The lock is taken on
 * catalog.lock, while catalog.lock.owner is a JSON record that tells a refused program who the
 * holder is. The lock alone decides whether acquire is refused; the record only feeds the message
 * and may be stale or unreadable. The tests change the environment, fork a child and script a
 * failing lock call to reach the rarer cases.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <catalog/lock.hpp>
#include <csignal>
#include <cstdlib>

#include "storage_fixtures.hpp"

namespace vm::catalog {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

constexpr std::string_view kProgram = "Kestrane Ruzidav";

// Sets an environment variable for one scope.
class EnvVar {
  public:
    // A null value removes the variable for the scope. The name is kept as a pointer, so it must
    // outlive the object, as the string literals used here do.
    EnvVar(const char* name, const char* value) : name_(name) {
        // The old value is copied before setenv runs, because a pointer from getenv may not stay
        // valid once the environment changes.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    // Empty means the variable was not set, and the destructor then unsets it; a variable that was
    // set to "" comes back as "".
    std::optional<std::string> old_;
};

TEST(LockOwner, DescribesTheHolder) {
    EnvVar computer("COMPUTERNAME", "studio-mac");
    struct Case {
        LockOwner owner;
        const char* message;
    };
    // Empty fields shorten the sentence: without a program the text falls back to "another
    // Kestrane Ruzidav", without a version the number is dropped, and without a host only the
    // process is given. A host equal to COMPUTERNAME reads as "this computer".
    const Case cases[] = {
        {{4242, "", "", "", 0},
         "This library is already open in another Kestrane Ruzidav (process 4242). Close it there first."},
        {{7, "studio-mac", "Kestrane Ruzidav", "0.1.0", 1},
         "This library is already open in Kestrane Ruzidav 0.1.0 (process 7 on this computer). Close it "
         "there first."},
        {{8, "laptop", "Kestrane Ruzidav", "", 1},
         "This library is already open in Kestrane Ruzidav (process 8 on laptop). Close it there first."},
    };
    for (const Case& c : cases) EXPECT_EQ(LockError{c.owner}.message(), c.message);
    EXPECT_EQ(LockError{}.message(),
              "This library is already open in another Kestrane Ruzidav program. Close it there first.");
}

TEST(LockOwner, JsonFormAndTolerantReading) {
    const LockOwner owner{31, "host", "Kestrane Ruzidav", "0.1.0", 1700000000};
    EXPECT_EQ(owner.to_json(),
              "{\n  \"pid\": 31,\n  \"host\": \"host\",\n  \"program\": \"Kestrane Ruzidav\",\n  "
              "\"version\": \"0.1.0\",\n"
              "  \"since\": 1700000000\n}");
    EXPECT_EQ(LockOwner::from_json(owner.to_json()), owner);
    struct Case {
        const char* text;
        std::optional<LockOwner> owner;
    };
    const Case cases[] = {
        {R"({"pid":5,"program":"P"})", LockOwner{5, "", "P", "", 0}},            // missing keys are empty
        {R"({"pid":5,"colour":"red","since":9})", LockOwner{5, "", "", "", 9}},  // unknown keys skipped
        {R"({"pid":5,"pid":6})", std::nullopt},                                  // a key given twice
        {R"({"pid":5,"host":)", std::nullopt},  // cut short by a racing writer
        {"", std::nullopt},
        {R"({"pid":-1})", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(LockOwner::from_json(c.text), c.owner) << c.text;
}

TEST(LockOwner, HostNameSkipsBlankVariables) {
    {
        EnvVar computer("COMPUTERNAME", "  studio \n");
        EXPECT_EQ(lock::host_name(), "studio");
    }
    EnvVar computer("COMPUTERNAME", nullptr);
    {
        EnvVar host("HOSTNAME", "desk");
        EXPECT_EQ(lock::host_name(), "desk");
    }
    EnvVar host("HOSTNAME", "   ");
    const std::string file = read_file("/etc/hostname").value_or("");
    // With both variables unusable the name is expected from /etc/hostname, trimmed at both ends;
    // if that file can't be read, the expected name is empty.
    std::string expected = file;
    while (!expected.empty() && std::isspace(static_cast<unsigned char>(expected.back())))
        expected.pop_back();
    while (!expected.empty() && std::isspace(static_cast<unsigned char>(expected.front())))
        expected.erase(0, 1);
    EXPECT_EQ(lock::host_name(), expected);
}

TEST(LibraryLock, HoldsTheLibraryAndRemovesItsOwnerRecordOnRelease) {
    ScratchDir dir;
    {
        auto lock = LibraryLock::acquire(dir.path(), kProgram);
        ASSERT_TRUE(lock);
        EXPECT_TRUE(lock->locked());
        auto owner = LockOwner::from_json(read_file(dir / "catalog.lock.owner").value_or(""));
        ASSERT_TRUE(owner);
        EXPECT_EQ(owner->pid, static_cast<std::uint32_t>(::getpid()));
        EXPECT_EQ(owner->program, kProgram);
        EXPECT_EQ(owner->version, "0.1.0");
        EXPECT_EQ(owner->host, lock::host_name());
        EXPECT_GT(owner->since, 1'600'000'000u);

        // A second acquire in the same process opens the file again and finds it held.
        auto second = LibraryLock::acquire(dir.path(), kProgram);
        ASSERT_FALSE(second);
        ASSERT_TRUE(second.error().owner);
        EXPECT_EQ(second.error().owner->pid, owner->pid);
        EXPECT_EQ(second.error().message(),
                  "This library is already open in Kestrane Ruzidav 0.1.0 (process " +
                      std::to_string(::getpid()) + " on this computer). Close it there first.");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "catalog.lock.owner"));
    // The lock file stays behind after release. Its presence does not block the next acquire; only
    // a held lock does.
    EXPECT_TRUE(std::filesystem::exists(dir / "catalog.lock"));
    EXPECT_TRUE(LibraryLock::acquire(dir.path(), kProgram));
}

// Another process holds the lock: this one is refused with the holder's name; once the holder is
// killed the system has dropped its lock, and the next acquire takes it and replaces the stale record.
TEST(LibraryLock, ASecondProcessIsRefusedUntilTheHolderDies) {
    ScratchDir dir;
    // The pipe orders the two processes: the child writes one byte after its attempt, and the
    // parent waits for that byte before trying the lock itself.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(ready[0]);
        auto lock = LibraryLock::acquire(dir.path(), "Holder");
        const char ok = lock ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        // The child must not leave this branch, or it would go on with the parent's half of the
        // test; the SIGKILL below ends it.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    // The parent has closed its write end, so a child that dies early gives a read of 0 and a
    // failed assertion instead of a hang.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, '1');

    auto refused = LibraryLock::acquire(dir.path(), kProgram);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "This library is already open in Holder 0.1.0 (process " +
                                             std::to_string(holder) +
                                             " on this computer). Close it there first.");

    ::kill(holder, SIGKILL);
    // kill only sends the signal; waiting until the child has ended makes sure its lock is dropped
    // before the next acquire.
    int status = 0;
    ::waitpid(holder, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(std::filesystem::exists(dir / "catalog.lock.owner"));  // left behind by the crash

    auto taken = LibraryLock::acquire(dir.path(), kProgram);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->locked());
    auto owner = LockOwner::from_json(read_file(dir / "catalog.lock.owner").value_or(""));
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->pid, static_cast<std::uint32_t>(::getpid()));
}

TEST(LibraryLock, AHolderWithoutReadableOwnerRecordIsAnotherProgram) {
    ScratchDir dir;
    auto lock = LibraryLock::acquire(dir.path(), kProgram);
    ASSERT_TRUE(lock);
    // The lock is held by this process throughout, so every attempt is refused; the unreadable
    // records only take the owner out of the error and the process out of the message.
    for (const char* record : {"", "{\"pid\":", "not json"}) {
        write_file(dir / "catalog.lock.owner", record);
        auto refused = LibraryLock::acquire(dir.path(), kProgram);
        ASSERT_FALSE(refused);
        EXPECT_FALSE(refused.error().owner);
        EXPECT_EQ(refused.error().message(),
                  "This library is already open in another Kestrane Ruzidav program. Close it there first.");
    }
}

// Where the lock cannot be taken (a folder in the way, a file system without locks), the library
// opens unprotected, and closing it removes no owner record.
TEST(LibraryLock, WithoutLockingTheLibraryOpensUnprotected) {
    {
        ScratchDir dir;
        // A folder under the lock file's name makes opening it fail with EISDIR, number 21 on
        // Linux, as the expected warning shows.
        std::filesystem::create_directory(dir / "catalog.lock");
        testing::LogCapture capture;
        auto lock = LibraryLock::acquire(dir.path(), kProgram);
        ASSERT_TRUE(lock);
        // A successful acquire does not by itself mean protection; locked() tells the two apart.
        EXPECT_FALSE(lock->locked());
        EXPECT_EQ(capture.lines(),
                  std::vector<std::string>{
                      "WARN library " + dir.path().string() +
                      ": can't lock catalog.lock (Is a directory (os error 21)); opening it without "
                      "protection against a second program"});
    }
    ScratchDir dir;
    write_file(dir / "catalog.lock.owner", "another program's record");
    {
        testing::ScriptedFaults faults;
        // The scripted ENOLCK stands for a file system without locks. The foreign record must
        // survive both the acquire and the release at the end of this block.
        faults.fail_on(sys::Call::Lock, ENOLCK);
        auto lock = LibraryLock::acquire(dir.path(), kProgram);
        ASSERT_TRUE(lock);
        EXPECT_FALSE(lock->locked());
    }
    EXPECT_EQ(read_file(dir / "catalog.lock.owner"), "another program's record");
}

}  // namespace
}  // namespace vm::catalog
