#include <iostream>

#include "app/driver.h"
#include "app/process_setup.h"

int main(int argc, char** argv) {
    app::prepare_process();
    std::ios::sync_with_stdio(false);
    const int status = app::run_program(argc, argv, std::cout, std::cerr);
    std::cout.flush();
    return status;
}
