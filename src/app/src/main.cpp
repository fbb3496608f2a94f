/*
 * Hands the command line to run_app, which ends the process itself.
 */
#include "qc/app/run_app.hpp"

int main(int argc, char** argv) {
    qc::app::run_app(argc, argv);
}
