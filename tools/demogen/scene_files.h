#pragma once
// The generator's meshes: the figure the 2D world's mesh actors play, and the 3D field (its
// terrain with collision, landmarks and the sky dome), each with materials and textures.
namespace demogen {

// "data/zeentik_a.msh", "data/zentik_motion.tak", the figure's material and texture, and the
// motion data its actors play ("data/actor/zentik.mot").
bool WriteMeshActor();
// Under "data/world/": the terrain "field.msh", the sky "sky.msh", their materials and
// textures.
bool WriteField3D();

}  // namespace demogen
