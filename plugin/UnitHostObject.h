// UnitHostObject: the host object that SetGlobal or HMSSetGlobal handed over, until released.
#pragma once

// Belongs to the host; the library never uses or frees it.
extern void* SharedHostObject;
