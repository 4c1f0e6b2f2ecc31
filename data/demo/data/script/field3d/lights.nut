// The field's lights, made each time the world starts (a World.Reset removes every light and
// runs the world's Init, which makes them again): the beacon, a warm point light at the
// field's middle, and a lamp shining down on the car's place. They light the figures that
// come near them.

field3d.enter.push(function() {
	local f = ::field3d;
	local at = Vector3();
	at.x = 0.0;
	at.y = 0.0;
	at.z = GroundHeight(0.0, 0.0, 0.0) + 250.0;
	f.beacon <- world.CreatePointLight(at, 1.0, 1.0, 0.55, 0.2, 700.0);
	local lamp = Vector3(), down = Vector3();
	lamp.x = -300.0;
	lamp.y = 400.0;
	lamp.z = GroundHeight(-300.0, 400.0, 0.0) + 600.0;
	down.z = -1.0;
	f.lamp <- world.CreateSpotLight(lamp, down, 1.0, 0.7, 0.85, 1.0, 900.0, 50.0);
});

field3d.leave.push(function() {
	::field3d.beacon <- null;
	::field3d.lamp <- null;
});
