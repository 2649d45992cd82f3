/*
 * Hands the process arguments to RunDoor and returns its status.
 */
#include "app/door_app.h"

int main(int argc, char** argv) {
  return tavlin::RunDoor(argc, argv);
}
