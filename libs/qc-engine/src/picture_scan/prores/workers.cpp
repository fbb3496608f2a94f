// The worker pool of the ProRes scan: one scoped thread per job, joined in job order.
#include "picture_scan/prores/scan_tools.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

namespace qc::prores_scan {

namespace {

constexpr const char* kWorkerStopped = "A scan worker stopped unexpectedly.";

} // namespace

Result<void> run_workers(std::span<const ProResJob> jobs, std::uint64_t time_base_num,
                         std::uint64_t time_base_den, std::size_t analysis_width,
                         std::size_t analysis_height, const DecodeFrame& decode,
                         std::span<ProResDecoder> decoders, std::vector<WorkerResult>& results) {
    results.resize(jobs.size());
    for (WorkerResult& result : results) {
        result.decoded.reset();
        result.stopped_abnormally = false;
        result.image.assign(analysis_width * analysis_height * 3, 0);
        result.image_copied = false;
    }
    {
        std::vector<std::jthread> threads;
        threads.reserve(jobs.size());
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            WorkerResult& result = results[i];
            const ProResJob& job = jobs[i];
            ProResDecoder& decoder = decoders[i];
            try {
                threads.emplace_back([&result, &job, &decoder, &decode, time_base_num, time_base_den,
                                      analysis_width, analysis_height] {
                    // Nothing may escape a worker thread: an escaping exception would end the
                    // whole program. It is recorded and reported as the worker's failure.
                    try {
                        auto decoded = decode(decoder, job, time_base_num, time_base_den,
                                              analysis_width, analysis_height);
                        // The image is copied into a buffer the calling thread allocated, and the
                        // worker frees everything it allocated itself. Handing the decoder's own
                        // buffers across threads made glibc give the workers' heaps back to the
                        // system after every batch, so each decode faulted its frame memory in
                        // anew: a third of the throughput was lost that way.
                        if (decoded && decoded->image.size() == result.image.size()) {
                            std::copy(decoded->image.begin(), decoded->image.end(),
                                      result.image.begin());
                            result.decoded.emplace(
                                AnalysisFrame{decoded->time, decoded->duration, {}});
                            result.image_copied = true;
                        } else {
                            result.decoded.emplace(std::move(decoded));
                        }
                    } catch (...) {
                        result.decoded.reset();
                        result.stopped_abnormally = true;
                    }
                });
            } catch (const std::system_error&) {
                // A thread that cannot be started never decodes its job; the ones already
                // running are still joined below.
                result.stopped_abnormally = true;
                break;
            }
        }
        // Join in job order; every worker has finished before any result is looked at.
        for (std::jthread& thread : threads)
            thread.join();
    }
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (results[i].stopped_abnormally || !results[i].decoded)
            return fail(kWorkerStopped);
    for (const WorkerResult& result : results)
        if (!*result.decoded)
            return fail(result.decoded->error());
    for (WorkerResult& result : results)
        if (result.image_copied)
            (*result.decoded)->image = std::move(result.image);
    return {};
}

} // namespace qc::prores_scan

namespace qc {

Result<std::vector<AnalysisFrame>> run_scan_workers(std::span<const ProResJob> jobs,
                                                    std::uint64_t time_base_num,
                                                    std::uint64_t time_base_den,
                                                    std::size_t analysis_width,
                                                    std::size_t analysis_height) {
    std::vector<prores_scan::WorkerResult> results;
    std::vector<ProResDecoder> decoders(jobs.size());
    auto ran = prores_scan::run_workers(jobs, time_base_num, time_base_den, analysis_width,
                                        analysis_height, prores_scan::default_tools().decode,
                                        decoders, results);
    if (!ran)
        return fail(ran.error());
    std::vector<AnalysisFrame> frames;
    frames.reserve(results.size());
    for (prores_scan::WorkerResult& result : results)
        frames.push_back(std::move(**result.decoded));
    return frames;
}

} // namespace qc
