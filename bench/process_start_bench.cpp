// Starting a child: Process::start (vfork and exec, so that the child can ask to end with the
// program before exec) against a bare posix_spawn, each followed by waiting for /bin/true to
// exit, in a program whose heap holds 0, 256 or 1024 MiB of touched memory. Neither copies the
// program's page tables, as fork would, so neither should grow with the memory held.
#include "qc/platform/process.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

// Memory the program holds while it starts children, touched so that it is mapped.
std::unique_ptr<char[]> hold_memory(std::int64_t mebibytes) {
    const auto bytes = static_cast<std::size_t>(mebibytes) << 20;
    auto memory = std::make_unique<char[]>(bytes + 1);
    std::memset(memory.get(), 1, bytes);
    return memory;
}

void BM_ProcessStart(benchmark::State& state) {
    const auto held = hold_memory(state.range(0));
    for (auto _ : state) {
        auto child = qc::platform::Process::start("/bin/true", {});
        if (!child || !child->wait())
            state.SkipWithError("the child did not run");
    }
}
BENCHMARK(BM_ProcessStart)->Arg(0)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_PosixSpawn(benchmark::State& state) {
    const auto held = hold_memory(state.range(0));
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    for (auto _ : state) {
        pid_t pid = -1;
        if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0 ||
            waitpid(pid, nullptr, 0) != pid)
            state.SkipWithError("the child did not run");
    }
}
BENCHMARK(BM_PosixSpawn)->Arg(0)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
