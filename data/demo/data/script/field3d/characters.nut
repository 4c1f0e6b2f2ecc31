// The field's characters: the hero, following the steered point (half the way to it a frame:
// the walker moves every second frame by two frames' velocity, so it keeps two frames'
// steps behind and stops on the point), jumping on "1" and swinging on Space with a call, and a
// training dummy 500 units ahead of the start that the swing hits. The world script's OnHitCharacter
// counts the hits and keeps the last one. H by the dummy lifts it into the robot's arm
// (HoldCharacter on "bone2"); H again puts it down where it can stand (ReleaseCharacter).

chara3d <- {
	keyJump = 2,      // "1"
	keySwing = 57,    // Space
	keyHold = 35,     // H
	holdReach = 200.0,
	holdNode = "bone2",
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

function CharactersEnter()
{
	local c = ::chara3d, f = ::field3d;
	c.hits = 0;
	c.lastHit = null;
	c.holding = false;
	c.lifts = 0;
	CreateEventVoice("data/sound/voice.csv");
	c.hero = world.CreateCharacter("hero", "data/chara/hero.mot", f.point, null);
	local at = Vector3();
	at.x = f.point.x;
	at.y = f.point.y + 500.0;
	at.z = GroundHeight(at.x, at.y, f.point.z);
	c.dummy = world.CreateCharacter("dummy", "data/chara/dummy.mot", at, null);
	if (c.dummy != null) c.dummy.direction = -90.0;
	if (c.hero != null) c.hero.direction = f.heading;
}

function CharactersUpdate()
{
	local c = ::chara3d, f = ::field3d, h = c.hero;
	if (h == null) return;
	h.vx = (f.point.x - h.x) * 0.5;
	h.vy = (f.point.y - h.y) * 0.5;
	h.direction = f.heading;
	local moving = ::input.y != 0;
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
