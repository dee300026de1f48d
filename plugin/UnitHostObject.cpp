/*
 * Holds the host object pointer, null until a host hands one over.
 */
#include "UnitHostObject.h"

void* SharedHostObject = nullptr;
