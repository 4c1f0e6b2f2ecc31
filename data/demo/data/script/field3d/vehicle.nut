// The car of the 3D field: it stands on the flat ground near the middle each time the field is made. V
// gets in and out; in it the arrows drive (Up: forward, Down: back, Left and Right: steer), the
// steered point rides with the car and the camera follows it.

field3d.keyCar <- 47;  // V
field3d.car <- null;
field3d.driving <- false;
field3d.carKeyHeld <- false;

field3d.enter.push(function() {
	local at = Vector3();
	at.x = -300.0;
	at.y = 400.0;
	at.z = GroundHeight(at.x, at.y, 0.0);
	::field3d.car = world.CreateVehicle("", 1, at);
	::field3d.driving = false;
});

field3d.update.push(function() {
	local f = ::field3d, car = f.car;
	if (car == null) return;
	// V is not among the keys whose presses are counted: its press is seen here.
	local held = IsKeyDown(f.keyCar);
	if (held && !f.carKeyHeld) f.driving = !f.driving;
	f.carKeyHeld = held;
	if (!f.driving) {
		car.engineForce = 0.0;
		car.steering = 0.0;
		car.brake = 100.0;
		return;
	}
	car.engineForce = ::input.y < 0 ? 2500.0 : (::input.y > 0 ? -1500.0 : 0.0);
	car.brake = ::input.y == 0 ? 20.0 : 0.0;
	car.steering = ::input.x < 0 ? 0.4 : (::input.x > 0 ? -0.4 : 0.0);
	car.GetPosition(f.point);
	f.heading = car.direction;
	PlaceCamera();
});

field3d.leave.push(function() {
	::field3d.car = null;
	::field3d.driving = false;
});
