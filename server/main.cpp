/*
 * Hands the command line to runServer and exits with its result.
 */
#include "server/startup.h"

int main(int argc, char** argv) { return server::runServer(argc, argv); }
