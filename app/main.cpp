/*
 * Hands the command line to mMain::Main and returns its exit status.
 */
#include "app/mMain.h"

int main(int argc, char** argv) { return kv::mMain::Main(argc, argv); }
