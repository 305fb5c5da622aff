#include "shell/program.h"

int main(int argc, char** argv) { return tremora::RunTremora(argc, argv); }
