#pragma once
// The kinds of the 3D field's objects and items: their meshes, materials and textures under
// "data/world/", and the motion data files the world loads them from.
namespace demogen {

// "data/world/objects.dat" (a crate that breaks, the shards it breaks into and the sparks
// that fly up with trails behind them) and
// "data/world/items.dat" (a bottle to pick up), with their models.
bool WriteFieldKinds();

}  // namespace demogen
