/*
 * Hands the arguments to vesk::RunMain and exits with its result.
 */
#include "entry.h"

int main(int argc, char** argv) { return vesk::RunMain(argc, argv); }
