#pragma once
// The one-time set-up of the mesh class system, run by the boot path before any mesh or
// material file is read: the engine's classes in the factory table and their schemas.
void RegisterMeshClasses();
// The factory half alone: the engine's classes replace the plain ones for ids 0 to 10.
void InstallEngineMeshFactories();
