// The mesh classes the program registers at start (instance nodes come from the factory).
#include "mesh/register_mesh_classes.h"
#include "support/start_up.h"

KN_TEST_START_UP(RegisterMeshClasses())
