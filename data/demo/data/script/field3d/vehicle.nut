// The car of the 3D field: it stands braked on the flat ground near the middle each time the
// field is made (nothing drives it). V by the car puts the robot into it (GetOnVehicle: the
// robot leaves the world and the steered point stays at the car); V again lets it out beside
// the car. C calls the car over: it is released and made again in front of the point. A
// World.Reset (R) runs the world's Init again, which puts a new car at the car's place.

field3d.keyCar <- 47;   // V
field3d.keyCall <- 46;  // C
field3d.car <- null;
field3d.carAt <- null;   // where the car was made (it stands there)
field3d.riding <- false;
field3d.carsMade <- 0;   // cars made this visit
field3d.carReach <- 260.0;  // how near the point comes to the car for V to get in

function MakeCar(x, y)
{
	local f = ::field3d, at = Vector3();
	at.x = x;
	at.y = y;
	at.z = GroundHeight(x, y, 0.0);
	f.car = world.CreateVehicle("", 1, at);
	f.carAt = f.car == null ? null : [x, y];
	if (f.car != null) f.carsMade++;
}

function CarNear()
{
	local f = ::field3d;
	if (f.carAt == null) return false;
	local dx = f.point.x - f.carAt[0], dy = f.point.y - f.carAt[1];
	return dx * dx + dy * dy <= f.carReach * f.carReach;
}

// The robot gets in: it leaves the world, and the point waits at the car.
function GetIntoCar()
{
	local f = ::field3d, hero = "chara3d" in getroottable() ? ::chara3d.hero : null;
	// With the dummy in its arm the robot does not fit in.
	if (hero == null || f.car == null || ::chara3d.holding || !hero.GetOnVehicle(f.car)) return;
	f.riding = true;
	f.steerPoint = false;
	f.point.x = f.carAt[0];
	f.point.y = f.carAt[1];
	f.point.z = GroundHeight(f.point.x, f.point.y, f.point.z);
	PlaceCamera();
}

// The robot comes out on the car's left (seen along the heading) and the point is its again.
function GetOutOfCar()
{
	local f = ::field3d, hero = ::chara3d.hero;
	local a = (f.heading + 90.0) * PI / 180.0;
	f.point.x = f.carAt[0] + 200.0 * cos(a);
	f.point.y = f.carAt[1] + 200.0 * sin(a);
	f.point.z = GroundHeight(f.point.x, f.point.y, f.point.z);
	hero.Activate(true);
	hero.Warp(f.point);
	f.riding = false;
	f.steerPoint = true;
	PlaceCamera();
}

field3d.enter.push(function() {
	local f = ::field3d;
	// On a World.Reset the old car goes (the robot in it comes out, and the characters' part
	// puts it back at the start) and a new one stands at the car's place.
	if (f.riding) ::chara3d.hero.Activate(true);
	f.riding = false;
	if (f.car != null) f.car.Release();
	f.carsMade = 0;
	MakeCar(-300.0, 400.0);
});

field3d.update.push(function() {
	local f = ::field3d;
	if (KeyPressed(f.keyCar) && "chara3d" in getroottable()) {
		if (f.riding) GetOutOfCar();
		else if (CarNear()) GetIntoCar();
	}
	if (KeyPressed(f.keyCall) && !f.riding && f.car != null) {
		// The old car leaves the world at the next frame; the new one stands ahead of the point.
		f.car.Release();
		local a = f.heading * PI / 180.0;
		MakeCar(f.point.x + 400.0 * cos(a), f.point.y + 400.0 * sin(a));
	}
});

field3d.leave.push(function() {
	::field3d.car = null;
	::field3d.carAt = null;
	::field3d.riding = false;
});
