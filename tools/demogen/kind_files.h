#pragma once
// The kinds of the 3D field's objects and items: their meshes, materials and textures under
// "data/world/", and the motion data files the world loads them from.
namespace demogen {

// "data/world/objects.dat" (a crate that breaks, and the shards it breaks into) and
// "data/world/items.dat" (a bottle to pick up), with their models.
bool WriteFieldKinds();

}  // namespace demogen
