// The bundled demo game: a marker that the player steers around an 800x600 field with the
// arrow keys (or a joystick). Z resets it to the centre, Escape ends the game.
// The engine calls the global update function once per frame; the frame is drawn with the
// debug text functions.

const KEY_ESCAPE = 1;
const FIELD_W = 800.0;
const FIELD_H = 600.0;

frame <- 0;
resets <- 0;

// The player's tuning comes from the game data (data/table/player.csv).
player <- {};
if (!LoadCSVtoTable("data/table/player.csv", player) || !("hero" in player)) {
	player.hero <- { name = "Hero", speed = 0.5, friction = 0.85, color = 0xFFFFFFFF };
}
hero <- player.hero;

position <- Vector3();
velocity <- Vector3();

function ResetHero()
{
	position.x = FIELD_W * 0.5;
	position.y = FIELD_H * 0.5;
	position.z = 0.0;
	velocity.Mul(0.0);
	resets++;
}

// The direction the player asks for this frame: digital directions first, then the stick.
function ReadSteering()
{
	local steer = Vector3();
	if (input.x < 0) steer.x = -1.0;
	else if (input.x > 0) steer.x = 1.0;
	if (input.y < 0) steer.y = -1.0;
	else if (input.y > 0) steer.y = 1.0;
	if (steer.LengthSq() == 0.0) {
		steer.x = input.ax;
		steer.y = input.ay;
	}
	if (steer.LengthSq() > 1.0) steer.Normalize();
	return steer;
}

function Clamp(v, lo, hi)
{
	return v < lo ? lo : (v > hi ? hi : v);
}

function update()
{
	frame++;
	if (IsKeyDown(KEY_ESCAPE)) {
		ExitGame();
		return;
	}
	if (input.b0 == 1) ResetHero();

	local steer = ReadSteering();
	steer.Mul(hero.speed);
	velocity = velocity + steer;
	velocity.Mul(hero.friction);
	position.Set(position + velocity);
	position.x = Clamp(position.x, 0.0, FIELD_W);
	position.y = Clamp(position.y, 0.0, FIELD_H);
	Draw();
}

// The debug text draws straight onto the frame, so the field is blanked first with a
// full-screen gauge.
function Draw()
{
	DrawGage(0, 0, FIELD_W.tointeger(), FIELD_H.tointeger(), 1, 1, 0x102030);
	DrawString(16, 16, "KESTROWYN DEMO");
	DrawString(16, 40, "Arrows/stick: move   Z: centre   Esc: quit");
	DrawString(16, 72, "x");
	DrawFloat(32, 72, position.x);
	DrawString(16, 92, "y");
	DrawFloat(32, 92, position.y);
	DrawString(16, 112, "frame");
	DrawInteger(72, 112, frame);
	DrawString(16, 132, "resets");
	DrawInteger(80, 132, resets);
	// Speed as a gauge of 0..10 pixels per frame.
	DrawString(16, 156, "speed");
	DrawGage(72, 160, 160, 10, (velocity.Length() * 100.0).tointeger(), 1000, hero.color);
	// The marker: a cross centred on the position.
	DrawString(position.x.tointeger() - 5, position.y.tointeger() - 9, "+");
	DrawString(position.x.tointeger() + 8, position.y.tointeger() - 9, hero.name);
}

ResetHero();
resets = 0;
SetGlobalUpdateFunction(update);
