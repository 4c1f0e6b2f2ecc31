#pragma once
// The one-time set-up of the mesh class system, run by the boot path before any mesh or
// material file is read.
void RegisterMeshClasses();
