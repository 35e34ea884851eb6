#pragma once
#include <optional>
#include <string>
#include <vector>

namespace wenmar::base {

// Runs a program that tries something risky (loading a model that may end the process
// that loads it) and answers by its exit status alone. It inherits nothing but its
// arguments and environment: no descriptors of ours, silent standard streams, default
// signal dispositions and an empty mask. It is killed when it overruns its time.
struct TrialProcess {
    enum class End { Exited, Died, TimedOut, NotRun };
    struct Result {
        End end = End::NotRun;
        int exitCode = 0;  // for Exited
    };
    static Result run(const std::vector<std::string>& argv, double timeoutSeconds);
};

}  // namespace wenmar::base
