// The 3D field: a generated terrain with stone pillars under a sky that follows the time of
// day. The player steers a point over the ground with the arrow keys (Up/Down: forward and
// back, Left/Right: turn); the camera follows it. Enter, or Up in front of the door at the far
// end of the 2D field, goes there; Enter comes back. T moves the clock on by an hour, R starts
// the field again (World.Reset: what lies and drives about is made anew, the characters stay),
// and Space skips the movie that plays on coming in.
//
// Other parts of the scene hook in here with small touches, without changing this file's
// logic: a file of characters, items, objects, a vehicle or a movie is added to FIELD3D_PARTS
// and is run each time the world is made (after the terrain, before the first frame, with
// the lists below emptied first); it pushes its functions onto the lists of `field3d`:
//   field3d.enter   called with no argument when the scene starts (the world's Init)
//   field3d.update  called every running frame after the point and camera moved
//   field3d.leave   called when the world is released, before the 2D game comes back
// and reads `field3d.point` (the steered point, a Vector3 on the ground) and
// `field3d.heading` (degrees, 0 along +x, counter-clockwise). A part that steers something of
// its own (a character the camera follows, a vehicle) sets `field3d.steerPoint` to false in
// its enter function: the point and the camera are then left to it.
FIELD3D_PARTS <- [
	"data/script/field3d/props.nut", "data/script/field3d/vehicle.nut", "data/script/field3d/movie.nut",
	"data/script/field3d/characters.nut", "data/script/field3d/boulder.nut", "data/script/field3d/lights.nut"
];

field3d <- {
	keyEnter = 28,  // Enter: into the field and back
	keyClock = 20,  // T: the clock an hour on
	keyReset = 19,  // R: the field starts again
	keySkip = 57,   // Space: the movie is skipped
	resets = 0,     // World.Reset calls this visit
	resetHeld = false,
	moviesSkipped = 0,
	ground = 0x40,  // the collision group of the terrain's ground nodes
	edge = 4300.0,  // the point stays this far from the middle on each axis
	active = false,
	steerPoint = true,
	enter = [],
	update = [],
	leave = [],
	point = Vector3(),
	heading = 90.0,
	speed = 18.0,   // units a frame
	turn = 2.5,     // degrees a frame
	frames = 0,     // frames run in the field this visit
	visits = 0,
	startHour = 10,
};

// The world's description: the world script, the terrain and sky under data/world/, the
// table of the times of day and the camera's settings.
function Field3DProperty()
{
	local p = WorldProperty();
	p.scriptName = "data/script/field3d/world.nut";
	p.terrainRootName = "data/world/";
	p.terrainName = "field.msh";
	p.skyName = "sky.msh";
	p.timeTableName = "data/world/time.csv";
	p.objectName = "data/world/objects.dat";
	p.itemName = "data/world/items.dat";
	p.cameraName = "data/world/camera.csv";  // distance, height, pitch and field of view
	return p;
}

// Leaves the 2D game standing (its layers kept aside) and makes the world.
function EnterField3D()
{
	if (field3d.active) return;
	field3d.active = true;
	field3d.visits++;
	field3d.frames = 0;
	field3d.resets = 0;
	world2d.SetState(2);
	world2d.ClearRenderLayer();
	CreateWorld(Field3DProperty());
	world.SetState(0);
}

// Releases the world and gives the 2D game back its layers and its frame.
function LeaveField3D()
{
	if (!field3d.active) return;
	ReleaseWorld();
	field3d.active = false;
	AddField2DRenderLayers();
	world2d.SetState(0);
}

// Called by the game's frame whether or not the world runs its own (it does not while a movie
// plays): Space ends the movie, R resets the world between its frames.
function Field3DFrame()
{
	local f = ::field3d;
	if (!f.active || ::world == null) return;
	if (world.isPlayingMovie) {
		if (IsPushKey(f.keySkip)) {
			world.StopMovie();
			f.moviesSkipped++;
		}
		return;
	}
	local held = IsKeyDown(f.keyReset);
	if (held && !f.resetHeld) {
		f.resets++;
		world.Reset();  // it stands still after, as a new world does, until it is set running
		world.SetState(0);
	}
	f.resetHeld = held;
}

// Sets the field's clock (the sky and light follow at the next frame).
function SetField3DTime(hour, minute)
{
	if (::time != null) ::time.Set(0, hour, minute);
}

// The clock as "hh:mm".
function Field3DClock()
{
	if (::time == null) return "--:--";
	local m = ::time.minute;
	return ::time.hour + ":" + (m < 10 ? "0" + m : m);
}
