/*
 * Hands the arguments to yv::app_main and returns its exit status.
 */
#include "Startup.h"

int main(int argc, char** argv) {
    return yv::app_main(argc, argv);
}
