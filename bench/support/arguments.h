#pragma once
// The command lines of the benchmarks and development tools: flags, some taking the next
// argument as their value. A command line that cannot be read ends the program with a usage
// message and exit code 2. Standard C++ only: the engine driver is built for Windows too.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace nimbrel::bench {

/// How a program is called, for its complaints about a command line.
struct Usage {
    const char* program;
    const char* synopsis;  // what follows "usage: ", further lines included

    /// Prints "PROGRAM: PROBLEM" and the synopsis to standard error and exits with code 2.
    [[noreturn]] void fail(const std::string& problem) const {
        std::fprintf(stderr, "%s: %s\nusage: %s\n", program, problem.c_str(), synopsis);
        std::exit(2);
    }
};

/// Walks a command line from its second argument:
///
///     Arguments arguments(argc, argv, usage);
///     while (arguments.next()) {
///         if (arguments.flag() == "--name") name = arguments.value();
///         else arguments.unknown();
///     }
class Arguments {
public:
    Arguments(int argc, char** argv, Usage usage) : argc_(argc), argv_(argv), usage_(usage) {}

    /// Steps to the next argument; false after the last.
    bool next() {
        if (at_ + 1 >= argc_) return false;
        flag_ = argv_[++at_];
        return true;
    }

    /// The argument stepped to.
    const std::string& flag() const { return flag_; }

    /// Takes the argument after the flag as its value.
    std::string value() {
        if (at_ + 1 >= argc_) usage_.fail("missing value after " + flag_);
        return argv_[++at_];
    }

    /// Takes the value as a decimal number no larger than `max`, refusing anything else.
    unsigned long number(unsigned long max) {
        const std::string text = value();
        char* end = nullptr;
        const unsigned long parsed = std::strtoul(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || parsed > max) usage_.fail("bad number for " + flag_);
        return parsed;
    }

    /// Ends the program: the flag is not one the program knows.
    [[noreturn]] void unknown() const { usage_.fail("unknown argument " + flag_); }

private:
    int argc_;
    char** argv_;
    Usage usage_;
    int at_ = 0;
    std::string flag_;
};

}  // namespace nimbrel::bench
