#pragma once
// The generator's vehicle and movie: the car of the 3D field with its kinds file, and the short
// movie played when the player comes into the field (its cast, camera take and actor).
namespace demogen {

// "data/vehicle/model/car.msh" with its materials and textures, and the fixed kinds file
// "data/vehicle/motion/vehicle.dat" (kind 1: the car).
bool WriteVehicle();
// "data/movie/arrival.def" (the cast), "data/movie/arrival.cam" (the camera take) and the
// actor "data/character/model/beacon.msh" with its take, material and texture.
bool WriteMovie();

}  // namespace demogen
