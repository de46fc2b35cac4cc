/*
 * Hands the command line to velm::app::Execute and returns its result as exit status.
 */
#include "app/execute.hpp"

int main(int argc, char** argv) {
  return velm::app::Execute(argc, argv);
}
