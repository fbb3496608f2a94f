/*
 * Runs the configuration builder on a thread created with a stack of kConfigurationStack bytes and
 * takes the result back through a Job on the caller's stack. A thread that cannot start, or a
 * builder that returns an error, ends the process with status 101. A caller that gets a
 * Configuration back therefore has a built one.
 */
#include "qc/app/startup.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace qc::app {

namespace {

struct Job {
    const std::function<qc::expected<Configuration, std::string>()>* build;
    Configuration configuration;
    bool built = false;
};

} // namespace

void fatal(std::string_view message, std::string_view cause) {
    std::cerr << message << ": " << cause << std::endl;
    std::exit(101);
}

Configuration
build_configuration(const std::function<qc::expected<Configuration, std::string>()>& build) {
    Job job{&build, {}, false};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kConfigurationStack);
    pthread_t thread;
    int created = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto& job = *static_cast<Job*>(data);
            auto configuration = (*job.build)();
            if (!configuration) {
                std::cerr << "the application configuration could not be built: "
                          << configuration.error() << std::endl;
                return nullptr;
            }
            job.configuration = std::move(*configuration);
            job.built = true;
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        fatal("unable to create thread with 8MiB stack", std::strerror(created));
    }
    // The join keeps job and build alive while the thread uses them, and makes its writes visible
    // before built is read.
    pthread_join(thread, nullptr);
    if (!job.built) {
        std::cerr << "qc-shell: the generated application context failed during creation"
                  << std::endl;
        std::exit(101);
    }
    return std::move(job.configuration);
}

} // namespace qc::app
