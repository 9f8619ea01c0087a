// The program's entry point. It reads no command-line arguments.
#include "host.hpp"

int main() {
    return pellvane::run_program();
}
