#include "cli/execute.hpp"

int main(int argc, char** argv) { return velm::Execute(argc, argv); }
