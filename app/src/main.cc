/*
 * Hands the command line to app::run and returns its status.
 */
#include "run.h"

int main(int argc, char** argv) { return brenik::app::run(argc, argv); }
