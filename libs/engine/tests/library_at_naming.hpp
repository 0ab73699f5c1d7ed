// The library folder as it is on disk at the moment a file takes a name ending in a given text: the
// import's link call is replaced for the test's life, and the first such link copies the folder aside.
// Opened afterwards, the copy tells what a program killed just after that link would have left.
#pragma once

#include <gtest/gtest.h>

#include <engine/session/session.hpp>
#include <filesystem>
#include <string>
#include <string_view>

#include "import/file_calls.hpp"

namespace vm::engine::test_files {

class LibraryAtNaming {
  public:
    LibraryAtNaming(std::filesystem::path library, std::filesystem::path aside, std::string name_end)
        : saved_(import_move::sys::calls()) {
        state() = State{std::move(library), std::move(aside), std::move(name_end), false};
        import_move::sys::calls().link = [](const char* from, const char* to) {
            State& s = state();
            if (!s.copied && std::string_view(to).ends_with(s.name_end)) {
                s.copied = true;
                std::filesystem::copy(s.library, s.aside, std::filesystem::copy_options::recursive);
            }
            return ::link(from, to);
        };
    }
    ~LibraryAtNaming() { import_move::sys::calls() = saved_; }
    LibraryAtNaming(const LibraryAtNaming&) = delete;
    LibraryAtNaming& operator=(const LibraryAtNaming&) = delete;

    // The catalog of the copy as a session opening it sees it; empty when no such name was taken.
    std::string snapshot() const {
        if (!state().copied) return {};
        Session s;
        auto opened = s.open_library(state().aside);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().to_string());
        return s.catalog().to_snapshot();
    }

  private:
    struct State {
        std::filesystem::path library;
        std::filesystem::path aside;
        std::string name_end;
        bool copied = false;
    };
    static State& state() {
        static State s;
        return s;
    }
    import_move::sys::Calls saved_;
};

}  // namespace vm::engine::test_files
