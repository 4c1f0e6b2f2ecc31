// The field's characters: the hero, following the steered point (half the way to it a frame:
// the walker moves every second frame by two frames' velocity, so it keeps two frames'
// steps behind and stops on the point), jumping on "1" and swinging on Space with a call, and a
// training dummy 500 units ahead of the start that the swing hits. The world script's OnHitCharacter
// counts the hits and keeps the last one. H by the dummy lifts it into the robot's arm
// (HoldCharacter on "hand", in front of it); H again puts it down where it can stand (ReleaseCharacter). G
// sends the robot to the car by itself over the ground's navigation mesh (ActivatePass and
// FindPass: the point runs ahead towards the pass points the robot is given, and the robot
// follows).
// A World.Reset keeps both characters: they go back to their places.

chara3d <- {
	keyJump = 2,      // "1"
	keySwing = 57,    // Space
	keyHold = 35,     // H
	keyGo = 34,       // G
	walking = false,  // on its way to the car over the navigation mesh
	walks = 0,        // paths found, this visit
	passes = 0,       // frames walked along a path, this visit
	holdReach = 200.0,
	holdNode = "hand",
	holding = false,  // the dummy is in the robot's arm
	lifts = 0,        // times the dummy was lifted, this visit
	jumpSpeed = 700.0,
	hero = null,
	dummy = null,
	hits = 0,         // swings that met a character, this visit
	lastHit = null,   // {by, on, count, x, y, z} of the last one
};

function OnHitCharacter(attacker, target, hits)
{
	local c = ::chara3d;
	c.hits++;
	local h = hits[0];
	c.lastHit = {by = attacker.name, on = target.name, count = hits.len(), x = h.x, y = h.y, z = h.z};
}

// Where the dummy stands: 500 ahead of the start.
function DummyPlace()
{
	local f = ::field3d, at = Vector3();
	at.x = f.point.x;
	at.y = f.point.y + 500.0;
	at.z = GroundHeight(at.x, at.y, f.point.z);
	return at;
}

function CharactersEnter()
{
	local c = ::chara3d, f = ::field3d;
	c.hits = 0;
	c.lastHit = null;
	c.walking = false;
	if (c.hero != null) {
		// A reset: the dummy is put down, and both go back to their places.
		if (c.holding) c.hero.ReleaseCharacter();
		c.holding = false;
		c.hero.Warp(f.point);
		c.hero.direction = f.heading;
		if (c.dummy != null) c.dummy.Warp(DummyPlace());
		return;
	}
	c.holding = false;
	c.lifts = 0;
	c.walks = 0;
	c.passes = 0;
	CreateEventVoice("data/sound/voice.csv");
	c.hero = world.CreateCharacter("hero", "data/chara/hero.mot", f.point, null);
	c.dummy = world.CreateCharacter("dummy", "data/chara/dummy.mot", DummyPlace(), null);
	if (c.dummy != null) c.dummy.direction = -90.0;
	if (c.hero != null) {
		c.hero.direction = f.heading;
		c.hero.ActivatePass();  // the robot finds its paths over the navigation mesh
	}
}

// G: a path to the car; then the point runs ahead along the robot's pass points until the
// car is within reach.
function WalkToCar(c, f, h)
{
	if (KeyPressed(c.keyGo) && !c.walking && !f.riding && f.carAt != null && !c.holding) {
		h.ActivatePass();
		local to = f.carAt;
		if (h.FindPass(to[0], to[1], GroundHeight(to[0], to[1], 0.0), 20000)) {
			c.walking = true;
			c.walks++;
			f.steerPoint = false;
		}
	}
	if (!c.walking) return;
	if (CarNear() || f.riding || f.carAt == null) {
		c.walking = false;
		f.steerPoint = true;
		return;
	}
	// The point leads the robot by two steps towards its pass point, so that it walks on over
	// each edge the path crosses (the pass point moves on once it is over).
	local dx = h.xPass - h.x, dy = h.yPass - h.y, d = sqrt(dx * dx + dy * dy);
	if (d > 1.0) {
		f.point.x = h.x + dx / d * 2.0 * f.speed;
		f.point.y = h.y + dy / d * 2.0 * f.speed;
		f.heading = atan2(dy, dx) * 180.0 / PI;
	}
	f.point.z = GroundHeight(f.point.x, f.point.y, f.point.z);
	c.passes++;
	PlaceCamera();
}

function CharactersUpdate()
{
	local c = ::chara3d, f = ::field3d, h = c.hero;
	if (h == null) return;
	WalkToCar(c, f, h);
	h.vx = (f.point.x - h.x) * 0.5;
	h.vy = (f.point.y - h.y) * 0.5;
	h.direction = f.heading;
	local moving = ::input.y != 0 || c.walking;
	if (h.motion == 0 && moving) h.SetMotion(1, 0, true);
	else if (h.motion == 1 && !moving) h.SetMotion(0, 0, true);
	if (IsPushKey(c.keyJump)) h.Jump(c.jumpSpeed);
	if (IsPushKey(c.keySwing) && h.motion != 2) {
		h.SetMotion(2, 0, false);
		PlayEventVoice3D("hero_swing");
	}
	if (KeyPressed(c.keyHold) && c.dummy != null) {
		if (c.holding) {
			h.ReleaseCharacter();
			c.holding = false;
		} else if (h.GetDistanceCharacter(c.dummy) <= c.holdReach) {
			h.HoldCharacter(c.dummy, c.holdNode);
			c.holding = true;
			c.lifts++;
		}
	}
}

function CharactersLeave()
{
	local c = ::chara3d;
	c.hero = null;
	c.dummy = null;
	ReleaseEventVoice();
}

field3d.enter.push(CharactersEnter);
field3d.update.push(CharactersUpdate);
field3d.leave.push(CharactersLeave);
