// The stone block behind the start: a dynamic body of the terrain ("boulder_dynamic_box"),
// found through the world's MeshController objects each time the field is made, followed each
// frame, and pushed away from the point while the point stands against it.

boulder <- {
	at = [0.0, -2400.0],  // where the generator puts it
	reach = 130.0,        // how near the point comes to push it
	push = 1500.0,        // the push's acceleration, units a second per second
	stone = null,         // its MeshController
	from = null,          // its centre when the field was made
	moved = 0.0,          // how far its centre has gone from there this visit
	pushes = 0,           // frames it was pushed this visit
};

field3d.enter.push(function() {
	local b = ::boulder;
	b.pushes = 0;
	b.moved = 0.0;
	local near = world.GetMeshControllerNearest(b.at[0], b.at[1], GroundHeight(b.at[0], b.at[1], 0.0));
	b.stone = near != null && near.name == "boulder_dynamic_box" ? near : null;
	if (b.stone == null) return;
	local c = b.stone.vCenter;
	b.from = [c.x, c.y, c.z];
});

// The body sets the node, so its bounds' centre is where the block is.
field3d.update.push(function() {
	local b = ::boulder, s = b.stone;
	if (s == null) return;
	local c = s.vCenter, p = ::field3d.point;
	local dx = c.x - p.x, dy = c.y - p.y, d = sqrt(dx * dx + dy * dy);
	if (d < b.reach && d > 0.0) {
		local f = s.mass * b.push / d;
		s.SetForce(c.x, c.y, c.z, dx * f, dy * f, 0.0);
		b.pushes++;
	}
	local mx = c.x - b.from[0], my = c.y - b.from[1];
	b.moved = sqrt(mx * mx + my * my);
});

// The block goes with the terrain: its instance is emptied then.
field3d.leave.push(function() {
	::boulder.stone = null;
});
