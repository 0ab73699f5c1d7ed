/*
 * Checks how a holder of session states creates, replaces and destroys them, with at most one
 * object per type. The test states write their names into a shared log when they end, so the log's
 * order shows when each was destroyed. A state obtained with get starts without a log and stays
 * silent until the test sets one.
 */
#include <gtest/gtest.h>

#include <engine/session/area_states.hpp>
#include <memory>
#include <string>
#include <vector>

namespace vm::engine {
namespace {

// A state that writes its name into a shared log when it ends.
template <int N>
struct Logged {
    std::vector<std::string>* log = nullptr;
    std::string name;
    ~Logged() {
        if (log) log->push_back(name);
    }
};

// The number serves only to make distinct types, each with its own place in the holder.
template <int N>
std::unique_ptr<Logged<N>> logged(std::vector<std::string>& log, std::string name) {
    auto state = std::make_unique<Logged<N>>();
    state->log = &log;
    state->name = std::move(name);
    return state;
}

TEST(AreaStates, EachTypeIsMadeOnceAndAGivenStateReplacesTheOneMade) {
    AreaStates states;
    std::vector<std::string> log;
    EXPECT_EQ(states.find<Logged<0>>(), nullptr) << "nothing is made before its first use";
    auto& first = states.get<Logged<0>>();
    first.log = &log;
    first.name = "made";
    EXPECT_EQ(&states.get<Logged<0>>(), &first) << "a second use reaches the same state";
    EXPECT_EQ(states.find<Logged<0>>(), &first);
    EXPECT_EQ(states.find<Logged<1>>(), nullptr) << "another type has a state of its own";

    auto given = logged<0>(log, "given");
    // put takes over ownership, so the address is noted first to show that this very object is
    // held afterwards.
    const auto* placed = given.get();
    states.put(std::move(given));
    EXPECT_EQ(log, std::vector<std::string>{"made"}) << "the state replaced ends at once";
    EXPECT_EQ(states.find<Logged<0>>(), placed);

    // The null pointer still carries its type, which tells put which state to drop.
    states.put(std::unique_ptr<Logged<0>>());
    EXPECT_EQ(log, (std::vector<std::string>{"made", "given"})) << "an empty state drops the one held";
    EXPECT_EQ(states.find<Logged<0>>(), nullptr);
    EXPECT_NE(&states.get<Logged<0>>(), nullptr) << "and the next use makes one again";
}

TEST(AreaStates, StatesEndInTheReverseOfTheOrderTheyWereMadeIn) {
    // Declared outside the block so that it outlives the states, which write to it as they end.
    std::vector<std::string> log;
    {
        AreaStates states;
        // The types are first used in the order 2, 1, 3, so ordering by number could not pass for
        // ordering by creation.
        auto& made_first = states.get<Logged<2>>();
        made_first.log = &log;
        made_first.name = "second kind, made first";
        auto& made_second = states.get<Logged<1>>();
        made_second.log = &log;
        made_second.name = "first kind, made second";
        states.put(logged<3>(log, "given last"));
        // A state given in place of another keeps its place in the order.
        states.put(logged<2>(log, "second kind, given again"));
        // Replacing the first state has already logged its name; clearing leaves just what the
        // holder's destruction writes.
        log.clear();
    }
    EXPECT_EQ(
        log, (std::vector<std::string>{"given last", "first kind, made second", "second kind, given again"}));
}

}  // namespace
}  // namespace vm::engine
