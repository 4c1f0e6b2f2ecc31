// The 3D field's world script: run each time the world is made. Init, Update and Release are
// the world's callbacks; the parts listed in FIELD3D_PARTS (field3d.nut) are run here too.

field3d.enter = [];
field3d.update = [];
field3d.leave = [];
foreach (file in FIELD3D_PARTS) CompileFile(file, null);

// True on the frame a key goes down. Only some keys' presses are counted by the input, so the
// field's own keys are watched here: each part asks once a frame for each of its keys.
field3d.keysHeld <- {};
function KeyPressed(code)
{
	local held = IsKeyDown(code), was = code in ::field3d.keysHeld && ::field3d.keysHeld[code];
	::field3d.keysHeld[code] <- held;
	return held && !was;
}

// The height of the ground under (x, y); the given z when no ground is there.
function GroundHeight(x, y, z)
{
	local from = Vector3(), to = Vector3(), hit = Vector3();
	from.x = x; from.y = y; from.z = 20000.0;
	to.x = x; to.y = y; to.z = -20000.0;
	return world.RayTest(hit, from, to, ::field3d.ground) ? hit.z : z;
}

// The follow camera looks at the point (its settings table raises the look-at point and
// keeps it 760 units behind), turned with the heading by the script rather than by the
// player's camera input.
function PlaceCamera()
{
	local p = ::field3d.point;
	camera.xAtAdd = p.x;
	camera.yAtAdd = p.y;
	camera.zAtAdd = p.z;
	camera.direction = ::field3d.heading;
}

function Init()
{
	local f = ::field3d;
	f.point.x = 0.0;
	f.point.y = -1200.0;
	f.point.z = GroundHeight(0.0, -1200.0, 0.0);
	f.heading = 90.0;
	f.steerPoint = true;
	time.Set(0, f.startHour, 0);
	time.SetSpeed(2000);  // two minutes of the clock a second
	camera.SetMode(0);
	camera.enableInput = false;
	camera.Reset(f.heading, -9.0);
	PlaceCamera();
	foreach (fn in f.enter) fn();
}

function Update()
{
	local f = ::field3d;
	f.frames++;
	if (f.steerPoint) SteerPoint(f);
	if (IsPushKey(f.keyClock)) time.count = time.count + 3600000;
	// One day round: the clock starts again at midnight.
	if (time.count >= time.Get(1, 0, 0)) time.Set(0, 0, 0);
	foreach (fn in f.update) fn();
}

// The arrow keys turn the point and move it over the ground; the camera follows.
function SteerPoint(f)
{
	if (::input.x < 0) f.heading += f.turn;
	else if (::input.x > 0) f.heading -= f.turn;
	local step = ::input.y < 0 ? f.speed : (::input.y > 0 ? -f.speed : 0.0);
	if (step != 0.0) {
		local a = f.heading * PI / 180.0;
		f.point.x = Clamp(f.point.x + step * cos(a), -f.edge, f.edge);
		f.point.y = Clamp(f.point.y + step * sin(a), -f.edge, f.edge);
	}
	f.point.z = GroundHeight(f.point.x, f.point.y, f.point.z);
	PlaceCamera();
}

function Release()
{
	foreach (fn in ::field3d.leave) fn();
}
