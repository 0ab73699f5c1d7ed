#pragma once
// Other programs run through the shell by the program tests (readers of exported files, peers): the
// exit status and what the command printed.

#include <stdio.h>

#include <string>

namespace vm::app::testing {

struct ShellRun {
    int status = -1;  // as pclose gives it; -1 when the shell could not start
    std::string out;  // standard output, with standard error after "2>&1" unless `errors` is false
};

inline ShellRun shell(const std::string& cmd, bool errors = true) {
    ShellRun r;
    FILE* p = ::popen((errors ? cmd + " 2>&1" : cmd).c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    r.status = ::pclose(p);
    return r;
}

}  // namespace vm::app::testing
