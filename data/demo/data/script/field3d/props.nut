// The field's props: a crate that breaks into shards when the point runs into it, and a
// bottle lying on the ground that the hero (characters.nut) takes into his hands when he
// comes to it, or that the point takes without him. The crate and its shards are the
// world's objects (data/world/objects.dat), the bottle one of its items (data/world/items.dat).

props <- {
	crateKind = 1,
	shardKind = 2,
	sparkKind = 3,
	bottleKind = 1,
	crateAt = [300.0, -1900.0],
	bottleAt = [-300.0, -1900.0],
	reach = 90.0,      // how near the point comes to break the crate or take the bottle
	crate = null,
	bottle = null,
	carried = false,   // the bottle is in the hero's hands
	hand = "bone1",    // the hero's node that holds it
	shards = 0,        // shards flying or lying this visit
	sparks = 0,        // sparks in the air this visit
	landed = 0,        // shards that came down on the ground this visit
	broken = 0,        // crates broken, over all visits
	picked = 0,        // bottles taken, over all visits
	gravity = 1.2,     // units a frame, each frame
};

function PropVector(x, y, z)
{
	local v = Vector3();
	v.x = x; v.y = y; v.z = z;
	return v;
}

function PropsEnter()
{
	local p = ::props;
	p.shards = 0;
	p.sparks = 0;
	p.landed = 0;
	p.carried = false;
	// On a World.Reset the crate and the bottle still there make way for new ones.
	if (p.crate != null) p.crate.Release();
	if (p.bottle != null) p.bottle.Release();
	local c = p.crateAt, b = p.bottleAt;
	p.crate = world.CreateObject("crate", p.crateKind, PropVector(c[0], c[1], GroundHeight(c[0], c[1], 0.0)),
		Vector3(), null, null, null);
	// The bottle stands on the ground (its body reaches 20 units down, and a margin more):
	// what exists when the world starts sleeps until something moves it.
	p.bottle = world.CreateItem("bottle", p.bottleKind, PropVector(b[0], b[1], GroundHeight(b[0], b[1], 0.0) + 24.0));
}

// A shard's own update: it falls, and turns as it flies.
function ShardUpdate()
{
	vz -= ::props.gravity;
	if (vx != 0.0 || vy != 0.0) yaw += 11.0;
}

// A spark's own update: it slows as it rises, curls round and fades, its trail behind it.
function SparkUpdate()
{
	vz *= 0.96;
	yaw += 9.0;
	local a = yaw * PI / 180.0;
	vx = 4.0 * cos(a);
	vy = 4.0 * sin(a);
	alpha = lifeTime / 90.0;
}

// The crate goes: eight shards fly out of it, each living three seconds, and three sparks
// rise from it with trails.
function BreakCrate()
{
	local p = ::props;
	local at = PropVector(p.crate.x, p.crate.y, p.crate.z + 40.0);
	p.crate.Release();
	p.crate = null;
	p.broken++;
	for (local i = 0; i < 8; i++) {
		local a = i * PI / 4.0;
		local shard = world.CreateObject("shard", p.shardKind, at, Vector3(), function(n) {
			vx = 7.0 * cos(n);
			vy = 7.0 * sin(n);
			vz = 12.0 + (n * 3.0) % 5.0;
			lifeTime = 180;
			SetReleaseFunction(function() { ::props.shards--; });
		}, ShardUpdate, a);
		if (shard != null) p.shards++;
	}
	for (local i = 0; i < 3; i++) {
		local spark = world.CreateObject("spark", p.sparkKind, at, Vector3(), function(n) {
			type = 0;
			vz = 9.0 + n;
			yaw = n * 120.0;
			lifeTime = 90;
			red = 1.0; green = 0.8; blue = 0.4;
			CreateTrail(16);
			SetReleaseFunction(function() { ::props.sparks--; });
		}, SparkUpdate, i);
		if (spark != null) p.sparks++;
	}
}

function PropNear(x, y)
{
	local f = ::field3d.point;
	local dx = f.x - x, dy = f.y - y;
	return dx * dx + dy * dy <= ::props.reach * ::props.reach;
}

function PropsUpdate()
{
	local p = ::props;
	if (p.crate != null && PropNear(p.crate.x, p.crate.y)) BreakCrate();
	if (p.bottle == null || p.carried) return;
	local hero = "chara3d" in getroottable() ? ::chara3d.hero : null;
	if (hero != null) {
		local found = hero.SearchItem(p.reach);
		if (found.len() > 0 && found[0] == p.bottle) {
			hero.HoldItem(p.bottle, p.hand);
			p.carried = true;
			p.picked++;
		}
	} else if (PropNear(p.bottle.x, p.bottle.y)) {
		p.bottle.Release();
		p.bottle = null;
		p.picked++;
	}
}

// A shard that meets the ground stops there.
function OnHit(object, owner, kind, index, position)
{
	if (object.name != "shard" || kind != 3) return;
	if (object.vx != 0.0 || object.vy != 0.0) ::props.landed++;
	object.vx = 0.0;
	object.vy = 0.0;
	object.vz = 0.0;
}

field3d.enter.push(PropsEnter);
field3d.update.push(PropsUpdate);
