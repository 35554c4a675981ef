/*
 * Runs the program with std::cout writing through a StdoutBuffer, then flushes it and restores the
 * library's buffer before returning the status.
 */
#include <iostream>

#include "app/driver.h"
#include "app/process_setup.h"

int main(int argc, char** argv) {
    app::prepare_process();
    std::ios::sync_with_stdio(false);
    app::StdoutBuffer stdout_buffer;
    std::streambuf* const library_buffer = std::cout.rdbuf(&stdout_buffer);
    const int status = app::run_program(argc, argv, std::cout, std::cerr);
    std::cout.flush();
    std::cout.rdbuf(library_buffer);  // before stdout_buffer goes
    return status;
}
