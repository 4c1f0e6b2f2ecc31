#pragma once
// The 3D field's characters: the motion data of the player's character and of the training
// dummy, both over the robot figure of the mesh actors: a copy of its mesh under "data/chara/"
// with a toon material, and its takes under an upright root. Written after the mesh actor's
// files.
namespace demogen {

// "data/chara/hero.mot" and "data/chara/dummy.mot".
bool WriteFieldCharacters();

}  // namespace demogen
